// Which work groups, step rows and image overlays are open. Held by the
// transcript for the life of the session screen, keyed by entry and block id,
// so a part that is drawn anew (a reload of the chat, an older page paged in
// again) comes back as the user left it.
import { createContext, useCallback, useContext, useRef, useState, type ReactNode } from "react";

const Context = createContext<Map<string, boolean> | null>(null);

export function OpenStateProvider({ children }: { children: ReactNode }) {
  const map = useRef(new Map<string, boolean>()).current;
  return <Context.Provider value={map}>{children}</Context.Provider>;
}

export function useOpenState(key: string, initial: boolean): [boolean, (open: boolean) => void] {
  const map = useContext(Context);
  const [open, setOpenState] = useState(() => map?.get(key) ?? initial);
  const setOpen = useCallback(
    (next: boolean) => {
      map?.set(key, next);
      setOpenState(next);
    },
    [map, key],
  );
  return [open, setOpen];
}

/**
 * The list as it was last time when it holds the same items in the same
 * order, so a memoised part given it does not redraw because a filter over a
 * changed parent made a new array.
 */
export function useSameList<T>(list: readonly T[]): readonly T[] {
  const ref = useRef(list);
  const prev = ref.current;
  if (prev !== list && (prev.length !== list.length || list.some((item, i) => item !== prev[i]))) ref.current = list;
  return ref.current;
}
