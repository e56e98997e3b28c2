import type { Workspace } from "./types";

/** A workspace record as the core sends it, every key present; tests set what they look at. */
export const workspaceRecord = (id: string, over: Partial<Workspace> = {}): Workspace => ({
  id,
  project_id: "p",
  kind: "Worktree",
  path: `/tmp/${id}`,
  branch: null,
  name: null,
  base_branch: null,
  init_prompt: null,
  autofix_mode: "off",
  session_id: null,
  model: null,
  effort: null,
  pr_number: null,
  pr_url: null,
  pr_head_repo: null,
  pr_is_fork: false,
  pr: null,
  ...over,
});
