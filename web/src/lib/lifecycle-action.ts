export type LifecycleKind = "commit" | "merge" | "push";

/** A workspace action the lifecycle button hands to the chat, which sends it once idle. */
export interface LifecycleAction {
  kind: LifecycleKind;
  prompt: string;
  display: string;
}

export function baseBranchOf(workspace: { base_branch: string | null }): string {
  return workspace.base_branch || "main";
}

/** The transcript shows what is being done; the agent gets the project's instructions for it. */
export function lifecycleAction(
  kind: LifecycleKind,
  project: { prompts: Record<LifecycleKind, string | null> },
  workspace: { base_branch: string | null },
): LifecycleAction {
  const prompt = project.prompts[kind] ?? "";
  switch (kind) {
    case "commit":
      return { kind, prompt, display: "Committing changes…" };
    case "merge":
      return { kind, prompt, display: `Merging workspace into ${baseBranchOf(workspace)}…` };
    case "push":
      return { kind, prompt, display: "Pushing branch to GitHub…" };
  }
}
