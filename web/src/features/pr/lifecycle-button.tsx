import { CheckIcon, ChevronDownIcon, GitMergeIcon, GitPullRequestIcon, UploadIcon } from "lucide-react";
import { useState } from "react";

import type { ProjectView, Workspace } from "@/core/types";
import { baseBranchOf, lifecycleAction, type LifecycleAction, type LifecycleKind } from "@/lib/lifecycle-action";
import { Button } from "@/ui/button";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
} from "@/ui/dropdown-menu";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/ui/tooltip";

import { OpenPrDialog } from "./open-pr-dialog";

export interface LifecycleButtonProps {
  workspace: Workspace;
  project: ProjectView;
  onAction: (action: LifecycleAction) => void;
}

/** Commit, merge, push and open a pull request, from the session header. */
export function LifecycleButton({ workspace, project, onAction }: LifecycleButtonProps) {
  const [prOpen, setPrOpen] = useState(false);
  const act = (kind: LifecycleKind) => onAction(lifecycleAction(kind, project, workspace));
  return (
    <div role="group" aria-label="Workspace actions" className="flex items-center">
      <Button size="sm" className="rounded-r-none" onClick={() => act("commit")}>
        <CheckIcon />
        Commit
      </Button>
      <DropdownMenu>
        <Tooltip>
          <TooltipTrigger asChild>
            <DropdownMenuTrigger asChild>
              <Button
                size="sm"
                aria-label="More actions"
                className="rounded-l-none border-l-primary-foreground/20 px-1.5"
              >
                <ChevronDownIcon />
              </Button>
            </DropdownMenuTrigger>
          </TooltipTrigger>
          <TooltipContent>More actions</TooltipContent>
        </Tooltip>
        <DropdownMenuContent align="end" className="min-w-[200px]">
          <DropdownMenuItem onSelect={() => act("commit")}>
            <CheckIcon />
            Commit changes
          </DropdownMenuItem>
          <DropdownMenuSeparator />
          <DropdownMenuItem onSelect={() => act("merge")}>
            <GitMergeIcon />
            Merge into {baseBranchOf(workspace)}
          </DropdownMenuItem>
          <DropdownMenuItem onSelect={() => act("push")}>
            <UploadIcon />
            Push branch to GitHub
          </DropdownMenuItem>
          <DropdownMenuItem disabled={workspace.pr_is_fork} onSelect={() => setPrOpen(true)}>
            <GitPullRequestIcon />
            Push &amp; open PR
          </DropdownMenuItem>
        </DropdownMenuContent>
      </DropdownMenu>
      <OpenPrDialog workspace={workspace} project={project} open={prOpen} onOpenChange={setPrOpen} />
    </div>
  );
}
