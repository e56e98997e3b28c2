import { act, createElement } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { useGlobalShortcuts, type ShortcutActions } from "./shortcuts";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let actions: { [K in keyof ShortcutActions]: ReturnType<typeof vi.fn<() => void>> };

function Keys() {
  useGlobalShortcuts(actions);
  return null;
}

beforeEach(() => {
  actions = { toggleSidebar: vi.fn(), openSettings: vi.fn(), openDevtools: vi.fn(), addProject: vi.fn() };
  root = createRoot(document.createElement("div"));
  act(() => root!.render(createElement(Keys)));
});
afterEach(() => {
  act(() => root?.unmount());
  root = null;
});

type Press = { key: string; ctrl?: boolean; meta?: boolean; alt?: boolean; shift?: boolean };

describe("the application-wide keys", () => {
  it.each<[string, Press, keyof ShortcutActions | null, boolean]>([
    ["Ctrl+B toggles the sidebar", { key: "b", ctrl: true }, "toggleSidebar", true],
    ["Meta+B does too", { key: "b", meta: true }, "toggleSidebar", true],
    ["with Shift, the key as typed", { key: "B", ctrl: true, shift: true }, "toggleSidebar", true],
    ["Ctrl+, opens Settings", { key: ",", ctrl: true }, "openSettings", true],
    ["Ctrl+Alt+I opens the developer tools", { key: "i", ctrl: true, alt: true }, "openDevtools", true],
    ["Ctrl+I alone is no shortcut", { key: "i", ctrl: true }, null, false],
    ["Ctrl+N adds a project", { key: "n", ctrl: true }, "addProject", true],
    ["Ctrl+D is swallowed and does nothing", { key: "d", ctrl: true }, null, true],
    // The window quits on it before the page sees it; in a browser it stays the browser's.
    ["Ctrl+Q is the window's", { key: "q", ctrl: true }, null, false],
    ["a letter without Ctrl is typing", { key: "n" }, null, false],
  ])("%s", (_, press, called, swallowed) => {
    const event = new KeyboardEvent("keydown", {
      key: press.key,
      ctrlKey: press.ctrl,
      metaKey: press.meta,
      altKey: press.alt,
      shiftKey: press.shift,
      cancelable: true,
    });
    window.dispatchEvent(event);
    for (const [name, action] of Object.entries(actions))
      expect(action, name).toHaveBeenCalledTimes(name === called ? 1 : 0);
    expect(event.defaultPrevented).toBe(swallowed);
  });
});
