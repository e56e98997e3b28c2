import type { ProjectView, Workspace } from "@/core/types";
import { workspaceLabel } from "@/lib/workspace-label";

/** The collapse key of the quick-chat group; project groups use the project id. */
export const QUICK_CHATS_KEY = "quick-chats";

export interface ProjectGroup {
  project: ProjectView;
  workspaces: Workspace[];
}

export interface SidebarGroups {
  /** The filter has text: every shown group is drawn open. */
  filtering: boolean;
  quickChats: Workspace[];
  projects: ProjectGroup[];
}

export function filterQuery(text: string): string {
  return text.trim().toLowerCase();
}

export function matchesQuery(workspace: Workspace, query: string): boolean {
  return query === "" || workspaceLabel(workspace).toLowerCase().includes(query);
}

/** The groups to draw for a filter text; a project without a match is left out, the quick chats never. */
export function filterSidebar(projects: ProjectView[], quickChats: Workspace[], text: string): SidebarGroups {
  const query = filterQuery(text);
  const groups = projects.map((project) => ({
    project,
    workspaces: project.workspaces.filter((w) => matchesQuery(w, query)),
  }));
  return {
    filtering: query !== "",
    quickChats: quickChats.filter((w) => matchesQuery(w, query)),
    projects: query === "" ? groups : groups.filter((g) => g.workspaces.length > 0),
  };
}

export function isGroupOpen(collapsed: Readonly<Record<string, true>>, key: string, filtering: boolean): boolean {
  return filtering || collapsed[key] !== true;
}

/** The stored map after one toggle: a collapsed group is a key set to true, an open one has no key. */
export function withGroupToggled(collapsed: Readonly<Record<string, true>>, key: string): Record<string, true> {
  const next: Record<string, true> = { ...collapsed };
  if (next[key] === true) delete next[key];
  else next[key] = true;
  return next;
}
