import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";

import { DEFAULT_PREFS } from "@/lib/prefs";

import { PrefsStore, usePrefs, type PrefsApi } from "./prefs-store";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let api: PrefsApi;
function Probe() {
  api = usePrefs();
  return null;
}

const unmounts: (() => void)[] = [];
function mount(inProvider = true) {
  const root = createRoot(document.createElement("div"));
  act(() => root.render(inProvider ? <PrefsStore><Probe /></PrefsStore> : <Probe />));
  unmounts.push(() => act(() => root.unmount()));
}

const stored = () => JSON.parse(localStorage.getItem("grovekeep.prefs") ?? "null");

afterEach(() => {
  unmounts.splice(0).forEach((unmount) => unmount());
  vi.restoreAllMocks();
  localStorage.clear();
});

describe("PrefsStore", () => {
  it("writes nothing at load and the whole migrated record at the first change", () => {
    localStorage.setItem("grovekeep.prefs", JSON.stringify({ workspaceModels: { w: "m" }, changesPanelWidthPx: 100 }));
    mount();
    expect(stored()).toEqual({ workspaceModels: { w: "m" }, changesPanelWidthPx: 100 });
    act(() => api.setPref("changesPanelOpen", true));
    expect(stored()).toEqual({
      ...DEFAULT_PREFS,
      workspaceModels: { w: "m" },
      workspace: { w: { modelKey: "m" } },
      changesPanelWidthPx: 320,
      changesPanelOpen: true,
    });
  });

  it("keeps both of two changes made in one event", () => {
    mount();
    act(() => {
      api.setPref("changesPanelOpen", true);
      api.setWorkspacePref("w", { inputText: "draft" });
      api.setWorkspacePref("w", (current) => ({ inputText: `${current.inputText}!` }));
    });
    expect(api.prefs).toMatchObject({ changesPanelOpen: true, workspace: { w: { inputText: "draft!" } } });
    expect(stored()).toEqual(api.prefs);
  });

  it.each([
    ["refuses to write", "setItem"],
    ["cannot be read", "getItem"],
  ] as const)("goes on in memory when local storage %s", (_what, method) => {
    vi.spyOn(Storage.prototype, method).mockImplementation(() => {
      throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
    });
    mount();
    expect(api.prefs).toEqual(DEFAULT_PREFS);
    act(() => api.setPref("editorApp", "Zed"));
    expect(api.prefs.editorApp).toBe("Zed");
  });

  it("gives the defaults and changes nothing outside the provider", () => {
    mount(false);
    act(() => api.setPref("editorApp", "Zed"));
    act(() => api.setWorkspacePref("w", { inputText: "draft" }));
    expect(api.prefs).toBe(DEFAULT_PREFS);
    expect(localStorage.getItem("grovekeep.prefs")).toBeNull();
  });
});
