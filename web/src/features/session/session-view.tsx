// The screen of one open session.
import { dragRegion } from "@/app/drag-region";
import type { ProjectView, Workspace } from "@/core/types";
import { workspaceLabel } from "@/features/workspaces/workspace-label";
import { useWorkspaceStatus } from "@/stores/workspace-status-store";

export interface SessionViewProps {
  workspace: Workspace;
  project: ProjectView | null;
  onRenamed: (workspaceId: string, title: string) => Promise<void>;
  /** Grows when the project's engine was restarted from its settings. */
  reloadCounter: number;
  sidebarCollapsed?: boolean;
  onManageModels: () => void;
}

export function SessionView({ workspace, project }: SessionViewProps) {
  const { diffStats } = useWorkspaceStatus();
  const stat = diffStats[workspace.id];
  return (
    <div className="flex h-full flex-col">
      <header {...dragRegion} className="flex h-12 shrink-0 items-center gap-2 border-b px-4 text-sm">
        <h1 className="min-w-0 truncate">
          {project && <span className="text-muted-foreground">{project.name} / </span>}
          <span className="font-medium">{workspaceLabel(workspace)}</span>
        </h1>
        {stat && stat.files > 0 && (
          <span className="ml-auto font-mono text-xs" data-testid="diff-stat">
            <span className="text-additions">+{stat.insertions}</span>{" "}
            <span className="text-deletions">−{stat.deletions}</span>
          </span>
        )}
      </header>
      <div className="min-h-0 flex-1" />
    </div>
  );
}
