// The update records that project settings send to `update_project`. A blank
// field never erases what is stored: the name falls back to the stored one,
// the base branch is left out, the default model is sent as null.
import type { ProjectPrompts, ProjectView } from "@/core/types";

export interface ProjectDraft {
  name: string;
  baseBranch: string;
  modelKey: string;
  /** "" for Auto-detect. */
  accountId: string;
  prompts: ProjectPrompts;
}

export interface ProjectUpdateRecord {
  name?: string;
  default_branch?: string;
  default_model_key?: string | null;
  /** "" removes the pinned account. */
  account_id?: string;
  prompts?: ProjectPrompts;
}

export const PROMPT_ROWS = [
  { key: "init_workspace", label: "Initialize workspace" },
  { key: "commit", label: "Commit changes" },
  { key: "merge", label: "Merge into base" },
  { key: "push", label: "Push branch" },
  { key: "create_pr", label: "Create pull request" },
] as const satisfies readonly { key: keyof ProjectPrompts; label: string }[];

export function promptPlaceholder(label: string): string {
  return `Default ${label.toLowerCase()} prompt…`;
}

export function draftOf(project: ProjectView): ProjectDraft {
  return {
    name: project.name ?? "",
    baseBranch: project.default_branch ?? "",
    modelKey: project.default_model_key ?? "",
    accountId: project.account_id ?? "",
    prompts: promptsOf(project.prompts),
  };
}

/** All five keys, a missing one as null. */
function promptsOf(prompts: Partial<ProjectPrompts> | null | undefined): ProjectPrompts {
  return Object.fromEntries(PROMPT_ROWS.map(({ key }) => [key, prompts?.[key] ?? null])) as unknown as ProjectPrompts;
}

/** "Save changes": the General fields. */
export function generalUpdate(project: Pick<ProjectView, "name">, draft: ProjectDraft): ProjectUpdateRecord {
  const update: ProjectUpdateRecord = { name: draft.name.trim() || project.name };
  const branch = draft.baseBranch.trim();
  if (branch) update.default_branch = branch;
  update.default_model_key = draft.modelKey.trim() || null;
  update.account_id = draft.accountId;
  return update;
}

/** "Save prompts": the whole record, so that no prompt is lost. */
export function promptsUpdate(draft: ProjectDraft): ProjectUpdateRecord {
  return { prompts: promptsOf(draft.prompts) };
}

/** What the settings look at of a project; a new record with the same facts keeps the edits. */
export function projectFacts(project: ProjectView): string {
  const { workspaces: _, ...facts } = project;
  return JSON.stringify(facts);
}
