import { useEffect, useRef } from "react";

export interface ShortcutActions {
  toggleSidebar: () => void;
  openSettings: () => void;
  openDevtools: () => void;
  addProject: () => void;
}

/**
 * The application-wide keys. Registered once; the current actions are read
 * through a ref so the listener never has to be re-bound. They fire while
 * typing too: none of them inserts text.
 */
export function useGlobalShortcuts(actions: ShortcutActions) {
  const ref = useRef(actions);
  ref.current = actions;
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (!event.ctrlKey && !event.metaKey) return;
      const key = event.key.toLowerCase();
      const a = ref.current;
      let action: (() => void) | null = null;
      if (key === "b") action = a.toggleSidebar;
      else if (key === "d") action = () => {};
      else if (key === ",") action = a.openSettings;
      else if (key === "i" && event.altKey) action = a.openDevtools;
      else if (key === "n") action = a.addProject;
      if (!action) return;
      event.preventDefault();
      action();
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, []);
}
