// Search over sessions and projects.
import type { ProjectView, Workspace } from "@/core/types";
import { EmptyState } from "@/ui/empty-state";

export interface SearchViewProps {
  projects: ProjectView[];
  quickChats: Workspace[];
  onOpenSession: (workspaceId: string) => void;
}

export function SearchView(_: SearchViewProps) {
  return (
    <div className="flex h-full items-center justify-center">
      <EmptyState>Search sessions and projects.</EmptyState>
    </div>
  );
}
