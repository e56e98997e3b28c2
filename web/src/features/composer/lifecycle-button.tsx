import type { ProjectView, Workspace } from "@/core/types";

import type { LifecycleAction } from "./lifecycle-action";

export interface LifecycleButtonProps {
  workspace: Workspace;
  project: ProjectView;
  onAction: (action: LifecycleAction) => void;
}

/** Commit, merge, push and open a pull request, from the session header. */
export function LifecycleButton(_: LifecycleButtonProps) {
  return null;
}
