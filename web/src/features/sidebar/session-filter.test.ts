import { describe, expect, it } from "vitest";

import { workspaceRecord } from "@/core/records.test-util";
import type { ProjectView, Workspace } from "@/core/types";

import { filterSidebar, isGroupOpen, QUICK_CHATS_KEY, withGroupToggled } from "./session-filter";

const ws = workspaceRecord;

const project = (id: string, workspaces: Workspace[]): ProjectView => ({
  id,
  name: id,
  root_path: `/tmp/${id}`,
  default_branch: "main",
  default_model_key: null,
  account_id: null,
  prompts: { init_workspace: null, commit: null, merge: null, push: null, create_pr: null },
  workspaces,
});

const projects = [
  project("alpha", [ws("a1", { kind: "Base", branch: "main" }), ws("a2", { branch: "brave-otter", name: "Fix Login" })]),
  project("beta", [ws("b1", { branch: "calm-heron" })]),
  project("empty", []),
];
const quickChats = [ws("q1", { kind: "QuickChat" }), ws("q2", { kind: "QuickChat", name: "Regex help" })];

const shown = (text: string) => {
  const groups = filterSidebar(projects, quickChats, text);
  return {
    filtering: groups.filtering,
    quick: groups.quickChats.map((w) => w.id),
    projects: groups.projects.map((g) => `${g.project.id}:${g.workspaces.map((w) => w.id).join(",")}`),
  };
};

describe("filterSidebar", () => {
  it.each([
    ["", false, ["q1", "q2"], ["alpha:a1,a2", "beta:b1", "empty:"]],
    ["   ", false, ["q1", "q2"], ["alpha:a1,a2", "beta:b1", "empty:"]],
    // The name wins over the branch: "brave" is the branch of a named workspace.
    ["brave", true, [], []],
    ["  LOGIN ", true, [], ["alpha:a2"]],
    ["heron", true, [], ["beta:b1"]],
    // An unnamed quick chat is matched by its label.
    ["quick", true, ["q1"], []],
    ["i", true, ["q1"], ["alpha:a1,a2"]],
    ["nothing-like-it", true, [], []],
  ])("%j", (text, filtering, quick, groups) => {
    expect(shown(text)).toEqual({ filtering, quick, projects: groups });
  });
});

describe("group collapse", () => {
  it.each<[Record<string, true>, string, Record<string, true>]>([
    [{}, "alpha", { alpha: true }],
    [{ alpha: true }, "alpha", {}],
    [{ alpha: true }, QUICK_CHATS_KEY, { alpha: true, [QUICK_CHATS_KEY]: true }],
    [{ alpha: true, beta: true }, "beta", { alpha: true }],
  ])("toggling %j at %s stores %j", (before, key, after) => {
    expect(withGroupToggled(before, key)).toEqual(after);
  });

  it.each<[Record<string, true>, string, boolean, boolean]>([
    [{}, "alpha", false, true],
    [{ alpha: true }, "alpha", false, false],
    [{ alpha: true }, "alpha", true, true],
    [{ alpha: true }, "beta", false, true],
  ])("collapsed %j, group %s, filtering %s: open %s", (collapsed, key, filtering, open) => {
    expect(isGroupOpen(collapsed, key, filtering)).toBe(open);
  });
});
