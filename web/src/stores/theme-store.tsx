// The selected colour theme. The stored text is kept as it is, even when it
// names no theme we know: a later version may know it, and the page falls
// back to the first theme meanwhile.
import {
  createContext,
  useCallback,
  useContext,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ReactNode,
} from "react";

import { applyTheme, DEFAULT_THEME_ID, THEME_STORAGE_KEY } from "@/lib/themes";

export interface ThemeApi {
  theme: string;
  setTheme: (id: string) => void;
  previewTheme: (id: string) => void;
  clearPreview: () => void;
}

const Context = createContext<ThemeApi>({
  theme: DEFAULT_THEME_ID,
  setTheme: () => {},
  previewTheme: () => {},
  clearPreview: () => {},
});

export const useTheme = () => useContext(Context);

function readStored(): string {
  try {
    return localStorage.getItem(THEME_STORAGE_KEY) ?? DEFAULT_THEME_ID;
  } catch {
    return DEFAULT_THEME_ID;
  }
}

function writeStored(id: string) {
  try {
    localStorage.setItem(THEME_STORAGE_KEY, id);
  } catch {
    // The theme still shows; it is only not remembered.
  }
}

export function ThemeStore({ children }: { children: ReactNode }) {
  const [theme, setSelected] = useState(readStored);
  const selected = useRef(theme);

  // Before paint, so that taking over from the start-up script never flickers.
  useLayoutEffect(() => {
    selected.current = theme;
    applyTheme(theme);
    writeStored(theme);
  }, [theme]);

  const setTheme = useCallback((id: string) => {
    // Selecting the theme already selected must still end a preview.
    applyTheme(id);
    setSelected(id);
  }, []);
  const previewTheme = useCallback((id: string) => void applyTheme(id), []);
  const clearPreview = useCallback(() => void applyTheme(selected.current), []);

  const api = useMemo(
    () => ({ theme, setTheme, previewTheme, clearPreview }),
    [theme, setTheme, previewTheme, clearPreview],
  );
  return <Context.Provider value={api}>{children}</Context.Provider>;
}
