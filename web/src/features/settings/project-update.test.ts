import { describe, expect, it } from "vitest";

import type { ProjectPrompts, ProjectView } from "@/core/types";

import { draftOf, generalUpdate, promptPlaceholder, promptsUpdate, type ProjectDraft } from "./project-update";

const prompts: ProjectPrompts = {
  init_workspace: "Set up.",
  commit: "Commit it.",
  merge: null,
  push: "Push it.",
  create_pr: "Open a PR.",
};

const project: ProjectView = {
  id: "p1",
  name: "repo",
  root_path: "/src/repo",
  default_branch: "main",
  default_model_key: "anthropic/claude",
  account_id: "github.com/alice",
  prompts,
  workspaces: [],
};

const draft = (patch: Partial<ProjectDraft>): ProjectDraft => ({ ...draftOf(project), ...patch });

describe("Save changes", () => {
  it.each([
    ["unchanged fields are sent as stored", {},
      { name: "repo", default_branch: "main", default_model_key: "anthropic/claude", account_id: "github.com/alice" }],
    ["a new name and branch are sent trimmed", { name: "  web  ", baseBranch: " develop " },
      { name: "web", default_branch: "develop", default_model_key: "anthropic/claude", account_id: "github.com/alice" }],
    ["a blank name keeps the stored name", { name: "   " },
      { name: "repo", default_branch: "main", default_model_key: "anthropic/claude", account_id: "github.com/alice" }],
    ["a blank branch leaves the key out", { baseBranch: " " },
      { name: "repo", default_model_key: "anthropic/claude", account_id: "github.com/alice" }],
    ["a blank model is null, which leaves it unchanged", { modelKey: "" },
      { name: "repo", default_branch: "main", default_model_key: null, account_id: "github.com/alice" }],
    ["Auto-detect sends the empty id", { accountId: "" },
      { name: "repo", default_branch: "main", default_model_key: "anthropic/claude", account_id: "" }],
  ])("%s", (_, patch, expected) => {
    expect(generalUpdate(project, draft(patch))).toStrictEqual(expected);
  });

  it("a project with nothing stored sends no branch, a null model and Auto-detect", () => {
    const bare = { ...project, default_branch: null, default_model_key: null, account_id: null };
    expect(generalUpdate(bare, draftOf(bare))).toStrictEqual({ name: "repo", default_model_key: null, account_id: "" });
  });
});

describe("Save prompts", () => {
  it.each([
    ["an edit of one prompt sends all five", { commit: "Commit small." }, { ...prompts, commit: "Commit small." }],
    ["an emptied prompt is the empty text", { push: "" }, { ...prompts, push: "" }],
    ["a missing key is sent as null", { create_pr: undefined }, { ...prompts, create_pr: null }],
  ])("%s", (_, patch, expected) => {
    const edited = { ...prompts, ...patch } as ProjectPrompts;
    expect(promptsUpdate(draft({ prompts: edited }))).toStrictEqual({ prompts: expected });
  });
});

it.each([
  ["Initialize workspace", "Default initialize workspace prompt…"],
  ["Create pull request", "Default create pull request prompt…"],
])("placeholder of %s", (label, expected) => {
  expect(promptPlaceholder(label)).toBe(expected);
});
