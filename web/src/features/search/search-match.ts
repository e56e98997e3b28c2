import type { ProjectView, Workspace } from "@/core/types";

export interface SearchCandidate {
  workspace: Workspace;
  group: string;
}

export const QUICK_CHATS_GROUP = "Quick chats";

/** Every session, quick chats first, then each project's in list order. */
export function searchCandidates(projects: ProjectView[], quickChats: Workspace[]): SearchCandidate[] {
  return [
    ...quickChats.map((workspace) => ({ workspace, group: QUICK_CHATS_GROUP })),
    ...projects.flatMap((p) => p.workspaces.map((workspace) => ({ workspace, group: p.name }))),
  ];
}

/** A session matches by its name (else its branch) or by its group's label. */
export function matchCandidates(candidates: SearchCandidate[], query: string): SearchCandidate[] {
  const q = query.trim().toLowerCase();
  if (q === "") return candidates;
  return candidates.filter(({ workspace, group }) => {
    const own = (workspace.name || workspace.branch || "").toLowerCase();
    return own.includes(q) || group.toLowerCase().includes(q);
  });
}

export function searchTitle(workspace: Workspace): string {
  return workspace.name || workspace.branch || "session";
}
