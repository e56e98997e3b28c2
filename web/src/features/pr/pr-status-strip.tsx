import type { Workspace } from "@/core/types";

export interface PrStatusStripProps {
  workspace: Workspace;
}

/** The pull request of a worktree with its checks and the auto-fix switch. */
export function PrStatusStrip(_: PrStatusStripProps) {
  return null;
}
