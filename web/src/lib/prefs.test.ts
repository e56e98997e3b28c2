import { describe, expect, it } from "vitest";

import { DEFAULT_PREFS, loadPrefs, withPref, withWorkspacePref, type Prefs } from "./prefs";

describe("loadPrefs", () => {
  it.each([
    ["pct 50 of a 1000 px window", { changesPanelWidthPct: 50 }, 1000, 500],
    ["pct 10 is clamped up", { changesPanelWidthPct: 10 }, 1000, 320],
    ["pct 200 is clamped down", { changesPanelWidthPct: 200 }, 1280, 1200],
    ["pct without a window width counts 1280", { changesPanelWidthPct: 50 }, undefined, 640],
    ["pct with a zero window width counts 1280", { changesPanelWidthPct: 25 }, 0, 320],
    ["pct is rounded to a pixel", { changesPanelWidthPct: 33.3 }, 1000, 333],
    ["px 100 is clamped up", { changesPanelWidthPx: 100 }, 1000, 320],
    ["px 5000 is clamped down", { changesPanelWidthPx: 5000 }, 1000, 1200],
    ["px wins over pct", { changesPanelWidthPx: 700, changesPanelWidthPct: 10 }, 1000, 700],
    ["neither gives 420", {}, 1000, 420],
  ])("panel width: %s", (_what, stored, windowWidth, px) => {
    expect(loadPrefs(JSON.stringify(stored), windowWidth).changesPanelWidthPx).toBe(px);
  });

  it.each([
    [
      "a model key lands beside the draft",
      { workspace: { w: { inputText: "draft" } }, workspaceModels: { w: "anthropic/sonnet" } },
      { w: { inputText: "draft", modelKey: "anthropic/sonnet" } },
    ],
    [
      "variants and sessions build records of their own",
      { workspaceVariants: { a: "high" }, workspaceSessions: { a: "ses_1", b: "ses_2" } },
      { a: { variant: "high", sessionId: "ses_1" }, b: { sessionId: "ses_2" } },
    ],
    [
      "an older map overrides what the record held",
      { workspace: { w: { modelKey: "old", inputText: "" } }, workspaceModels: { w: "new" } },
      { w: { modelKey: "new", inputText: "" } },
    ],
  ])("workspace records: %s", (_what, stored, workspace) => {
    expect(loadPrefs(JSON.stringify(stored), 1280).workspace).toEqual(workspace);
  });

  it("keeps the older and unknown keys so that a write-back loses nothing", () => {
    const stored = { workspaceModels: { w: "m" }, changesPanelWidthPct: 40, later: { x: 1 } };
    const changed = withPref(loadPrefs(JSON.stringify(stored), 1000), "changesPanelOpen", true);
    const written = JSON.parse(JSON.stringify(changed));
    expect(written).toEqual({
      ...DEFAULT_PREFS,
      ...stored,
      workspace: { w: { modelKey: "m" } },
      changesPanelWidthPx: 400,
      changesPanelOpen: true,
    });
  });

  it.each([[null], [""], ["{"], ["null"], ["[]"], ["[{}]"], ["3"], ['"x"'], ["true"]])(
    "reads %j as the defaults",
    (text) => {
      expect(loadPrefs(text, 1280)).toEqual(DEFAULT_PREFS);
    },
  );

  // Each record also holds a sound key, which must survive its neighbour's fault.
  it.each<[string, Partial<Prefs>]>([
    ['{"workspace": [], "terminalApp": "Warp"}', { workspace: {}, terminalApp: "Warp" }],
    ['{"workspace": {"w": 5, "v": {"inputText": "hi"}}}', { workspace: { v: { inputText: "hi" } } }],
    ['{"workspace": {"w": {"inputText": 7, "modelKey": "m"}}}', { workspace: { w: { modelKey: "m" } } }],
    [
      '{"workspaceModels": ["m"], "workspaceVariants": "x", "workspaceSessions": {"w": 3}, "editorApp": "Zed"}',
      { workspace: {}, editorApp: "Zed" },
    ],
    ['{"autoCheckUpdates": "yes", "changesPanelOpen": true}', { autoCheckUpdates: true, changesPanelOpen: true }],
    ['{"changesPanelOpen": 1, "autoCheckUpdates": false}', { changesPanelOpen: false, autoCheckUpdates: false }],
    ['{"terminalApp": 3, "editorApp": null, "chatDensity": "roomy"}',
      { terminalApp: "Terminal", editorApp: "Visual Studio Code", chatDensity: "roomy" }],
    ['{"changesPanelWidthPx": "wide", "chatDensity": "tight"}', { changesPanelWidthPx: 420, chatDensity: "tight" }],
    ['{"changesPanelWidthPx": "wide", "changesPanelWidthPct": 50}', { changesPanelWidthPx: 640 }],
    ['{"changesPanelWidthPx": 1e999}', { changesPanelWidthPx: 420 }],
    ['{"changesPanelWidthPct": 1e999, "changesPanelOpen": true}', { changesPanelWidthPx: 420, changesPanelOpen: true }],
    ['{"disabledModels": "a/b"}', { disabledModels: [] }],
    ['{"disabledModels": ["a/b", 1, null]}', { disabledModels: ["a/b"] }],
    [
      '{"modelCatalog": [{"value": "a/b", "name": "B", "group": "A"}, {"value": "c"}, 3, null, ["a/b", "B", "A"]]}',
      { modelCatalog: [{ value: "a/b", name: "B", group: "A" }] },
    ],
    ['{"modelCatalog": {"value": "a/b"}}', { modelCatalog: [] }],
    ['{"collapsedProjects": ["p"]}', { collapsedProjects: {} }],
    ['{"collapsedProjects": {"p": true, "q": false, "quick-chats": "yes"}}', { collapsedProjects: { p: true } }],
    ['{"chatDensity": "dense"}', { chatDensity: "loose" }],
  ])("mends %s key by key", (text, expected) => {
    expect(loadPrefs(text, 1280)).toEqual({ ...DEFAULT_PREFS, ...JSON.parse(text), ...expected });
  });
});

describe("changes", () => {
  const before = loadPrefs(JSON.stringify({ workspace: { w: { inputText: "draft", modelKey: "m" } } }), 1280);
  const snapshot = structuredClone(before);

  it.each<[string, string, Parameters<typeof withWorkspacePref>[2], object]>([
    ["a patch merges into the record", "w", { inputText: "" }, { inputText: "", modelKey: "m" }],
    ["a patch creates a missing record", "new", { inputText: "hi" }, { inputText: "hi" }],
    [
      "a function sees the current record",
      "w",
      (current) => ({ inputText: `${current.inputText}!` }),
      { inputText: "draft!", modelKey: "m" },
    ],
    [
      "a function sees an empty record for a new workspace",
      "new",
      (current) => ({ inputText: JSON.stringify(current) }),
      { inputText: "{}" },
    ],
  ])("%s", (_what, id, patch, record) => {
    expect(withWorkspacePref(before, id, patch).workspace[id]).toEqual(record);
    expect(before).toEqual(snapshot);
  });

  it("leaves the other workspaces and keys as they were", () => {
    const twoWorkspaces = withWorkspacePref(before, "v", { inputText: "other" });
    const after = withWorkspacePref(twoWorkspaces, "w", { inputText: "" });
    expect(after.workspace.v).toBe(twoWorkspaces.workspace.v);
    expect({ ...after, workspace: null }).toEqual({ ...twoWorkspaces, workspace: null });
  });
});
