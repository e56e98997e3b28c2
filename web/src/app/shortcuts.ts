import { useEffect, useRef } from "react";

export interface ShortcutActions {
  toggleSidebar: () => void;
  openSettings: () => void;
  openDevtools: () => void;
  addProject: () => void;
}

/**
 * What a key does: one of the page's actions, "nothing" (bound, so that it is swallowed), or
 * "window" for a key the window takes itself before the page sees it.
 */
export type ShortcutAction = keyof ShortcutActions | "nothing" | "window";

export interface Shortcut {
  keys: string;
  /** The key as `KeyboardEvent.key` has it, lower-cased. */
  key: string;
  /** Alt held too (otherwise Alt does not matter). */
  alt?: boolean;
  action: ShortcutAction;
}

/**
 * The application-wide keys, each with Ctrl (or Meta) held. Ctrl+Q quits as the window's close
 * button does: the window takes it, so it works whatever the page is doing, and the page (which may
 * not end the process) leaves it alone. In an ordinary browser it stays the browser's.
 */
export const GLOBAL_SHORTCUTS: readonly Shortcut[] = [
  { keys: "Ctrl+B", key: "b", action: "toggleSidebar" },
  { keys: "Ctrl+D", key: "d", action: "nothing" },
  { keys: "Ctrl+,", key: ",", action: "openSettings" },
  { keys: "Ctrl+Alt+I", key: "i", alt: true, action: "openDevtools" },
  { keys: "Ctrl+N", key: "n", action: "addProject" },
  { keys: "Ctrl+Q", key: "q", action: "window" },
];

export function shortcutFor(event: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "altKey">): Shortcut | undefined {
  if (!event.ctrlKey && !event.metaKey) return undefined;
  const key = event.key.toLowerCase();
  return GLOBAL_SHORTCUTS.find((s) => s.key === key && (!s.alt || event.altKey));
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
      const shortcut = shortcutFor(event);
      if (!shortcut || shortcut.action === "window") return;
      event.preventDefault();
      if (shortcut.action !== "nothing") ref.current[shortcut.action]();
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, []);
}
