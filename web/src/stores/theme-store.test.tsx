import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";

import { ThemeStore, useTheme, type ThemeApi } from "./theme-store";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let api: ThemeApi;
function Probe() {
  api = useTheme();
  return null;
}

const unmounts: (() => void)[] = [];
function mount(storedTheme: string | null) {
  if (storedTheme !== null) localStorage.setItem("grovekeep.theme", storedTheme);
  const root = createRoot(document.createElement("div"));
  act(() => root.render(<ThemeStore><Probe /></ThemeStore>));
  unmounts.push(() => act(() => root.unmount()));
}

const page = () => {
  const root = document.documentElement;
  return { shown: root.getAttribute("data-theme"), dark: root.classList.contains("dark") };
};

afterEach(() => {
  unmounts.splice(0).forEach((unmount) => unmount());
  vi.restoreAllMocks();
  localStorage.clear();
  document.documentElement.removeAttribute("data-theme");
  document.documentElement.className = "";
});

describe("ThemeStore", () => {
  it.each([
    ["nothing stored", null, "github-copilot-dark", "github-copilot-dark", true],
    ["a light theme", "github-light", "github-light", "github-light", false],
    ["an unknown id, kept as stored", "neon", "neon", "github-copilot-dark", true],
  ])("starts from %s", (_what, storedTheme, selected, shown, dark) => {
    mount(storedTheme);
    expect({ theme: api.theme, stored: localStorage.getItem("grovekeep.theme"), ...page() }).toEqual({
      theme: selected,
      stored: selected,
      shown,
      dark,
    });
  });

  it.each<[string, (theme: ThemeApi) => void, string, boolean]>([
    ["a preview shows without being stored", (t) => t.previewTheme("light"), "light", false],
    ["clearing a preview restores the selection", (t) => (t.previewTheme("light"), t.clearPreview()), "dracula", true],
    ["a selection ends a preview", (t) => (t.previewTheme("light"), t.setTheme("nord")), "nord", true],
    [
      "selecting the selected theme ends a preview",
      (t) => (t.previewTheme("light"), t.setTheme("dracula")),
      "dracula",
      true,
    ],
    ["a new selection is shown and stored", (t) => t.setTheme("solarized-light"), "solarized-light", false],
  ])("%s", (_what, perform, shown, dark) => {
    mount("dracula");
    act(() => perform(api));
    expect(page()).toEqual({ shown, dark });
    expect(localStorage.getItem("grovekeep.theme")).toBe(api.theme);
  });

  it("still shows a selection that local storage refuses to keep", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
    });
    mount(null);
    act(() => api.setTheme("light"));
    expect({ theme: api.theme, ...page() }).toEqual({ theme: "light", shown: "light", dark: false });
  });
});
