// The view preferences for every screen. Each change writes the whole record
// at once, so a crash or a closed window never loses the last change; local
// storage that refuses (full, or switched off) costs persistence, not the page.
import { createContext, useCallback, useContext, useMemo, useRef, useState, type ReactNode } from "react";

import {
  DEFAULT_PREFS,
  loadPrefs,
  PREFS_STORAGE_KEY,
  withPref,
  withWorkspacePref,
  type Prefs,
  type WorkspacePatch,
  type WorkspacePrefs,
} from "@/lib/prefs";

export interface PrefsApi {
  prefs: Prefs;
  setPref: <K extends keyof Prefs>(key: K, value: Prefs[K]) => void;
  setWorkspacePref: (
    workspaceId: string,
    patch: WorkspacePatch | ((current: WorkspacePrefs) => WorkspacePatch),
  ) => void;
}

const Context = createContext<PrefsApi>({
  prefs: DEFAULT_PREFS,
  setPref: () => {},
  setWorkspacePref: () => {},
});

export const usePrefs = () => useContext(Context);

function readStored(): string | null {
  try {
    return localStorage.getItem(PREFS_STORAGE_KEY);
  } catch {
    return null;
  }
}

function writeStored(prefs: Prefs) {
  try {
    localStorage.setItem(PREFS_STORAGE_KEY, JSON.stringify(prefs));
  } catch {
    // Kept in memory only; the next change tries again.
  }
}

export function PrefsStore({ children }: { children: ReactNode }) {
  const [prefs, setPrefs] = useState(() => loadPrefs(readStored(), window.innerWidth));
  // Two changes in one event must both land, and each write must hold both.
  const latest = useRef(prefs);

  const commit = useCallback((next: Prefs) => {
    latest.current = next;
    setPrefs(next);
    writeStored(next);
  }, []);

  const setPref = useCallback<PrefsApi["setPref"]>(
    (key, value) => commit(withPref(latest.current, key, value)),
    [commit],
  );
  const setWorkspacePref = useCallback<PrefsApi["setWorkspacePref"]>(
    (workspaceId, patch) => commit(withWorkspacePref(latest.current, workspaceId, patch)),
    [commit],
  );

  const api = useMemo(() => ({ prefs, setPref, setWorkspacePref }), [prefs, setPref, setWorkspacePref]);
  return <Context.Provider value={api}>{children}</Context.Provider>;
}
