import { describe, expect, it } from "vitest";

import { lifecycleAction } from "./lifecycle-action";

const prompts = { init_workspace: null, commit: "Commit it.", merge: "Merge it.", push: null, create_pr: null };

describe("lifecycleAction", () => {
  it.each([
    ["commit", null, { prompt: "Commit it.", display: "Committing changes…" }],
    ["merge", null, { prompt: "Merge it.", display: "Merging workspace into main…" }],
    ["merge", "develop", { prompt: "Merge it.", display: "Merging workspace into develop…" }],
    ["push", null, { prompt: "", display: "Pushing branch to GitHub…" }],
  ] as const)("%s onto %s", (kind, base, expected) => {
    expect(lifecycleAction(kind, { prompts }, { base_branch: base })).toEqual({ kind, ...expected });
  });
});
