import { PanelRightIcon } from "lucide-react";
import { memo, type ReactNode } from "react";

import type { ProjectView, Workspace } from "@/core/types";
import { cn } from "@/lib/cn";
import { workspaceLabel } from "@/lib/workspace-label";
import { usePrefs } from "@/stores/prefs-store";
import { useWorkspaceStatus } from "@/stores/workspace-status-store";
import { Button } from "@/ui/button";
import { dragRegion } from "@/ui/drag-region";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/ui/tooltip";

import { changesBadge, changesToggleName } from "./session-logic";

// Memoised: the session screen redraws with every streamed piece, the header does not need to.
export const SessionHeader = memo(function SessionHeader({
  workspace,
  project,
  sidebarCollapsed,
  actions,
}: {
  workspace: Workspace;
  project: ProjectView | null;
  sidebarCollapsed: boolean;
  /** The workspace's own actions, before the changes toggle; kept as one element while the chat streams. */
  actions?: ReactNode;
}) {
  const { prefs, setPref } = usePrefs();
  const { diffStats } = useWorkspaceStatus();
  const label = workspaceLabel(workspace);
  const quick = workspace.kind === "QuickChat";
  const open = prefs.changesPanelOpen;
  const files = diffStats[workspace.id]?.files;
  const badge = changesBadge(files);
  return (
    <header
      {...dragRegion}
      className={cn(
        "flex h-11 shrink-0 items-center gap-2 border-b pr-4 transition-[padding] duration-200 motion-reduce:transition-none",
        sidebarCollapsed ? "pl-[120px]" : "pl-4",
      )}
    >
      <Tooltip>
        <TooltipTrigger asChild>
          <h1 className="min-w-0 truncate text-sm">
            {project && !quick && (
              <>
                <span className="text-muted-foreground">{project.name}</span>{" "}
                <span className="text-muted-foreground/50">/</span>{" "}
              </>
            )}
            <span className="font-medium">{label}</span>
          </h1>
        </TooltipTrigger>
        <TooltipContent>{label}</TooltipContent>
      </Tooltip>
      <div className="ml-auto flex shrink-0 items-center gap-1.5">
        {actions}
        {!quick && (
          <Tooltip>
            <TooltipTrigger asChild>
              <Button
                variant="ghost"
                size="icon-sm"
                aria-label={changesToggleName(files)}
                aria-pressed={open}
                className={cn("relative", open && "bg-accent text-accent-foreground")}
                onClick={() => setPref("changesPanelOpen", !open)}
              >
                <PanelRightIcon />
                {badge !== null && (
                  <span
                    data-slot="changes-badge"
                    className="absolute -top-1 -right-1 flex h-4 min-w-4 items-center justify-center rounded-full bg-primary px-1 text-[10px] leading-none font-semibold text-primary-foreground"
                  >
                    {badge}
                  </span>
                )}
              </Button>
            </TooltipTrigger>
            <TooltipContent>Toggle changes</TooltipContent>
          </Tooltip>
        )}
      </div>
    </header>
  );
});
