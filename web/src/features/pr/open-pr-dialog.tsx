import type { ProjectView, Workspace } from "@/core/types";

export interface OpenPrDialogProps {
  workspace: Workspace;
  project: ProjectView;
  open: boolean;
  onOpenChange: (open: boolean) => void;
}

/** "Open a pull request": push the branch and open the pull request, committing first if asked. */
export function OpenPrDialog(_: OpenPrDialogProps) {
  return null;
}
