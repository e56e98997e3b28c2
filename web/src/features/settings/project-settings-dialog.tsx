import type { ProjectView } from "@/core/types";

export interface ProjectSettingsDialogProps {
  project: ProjectView;
  /** The workspace whose folder holds the project-scope OpenCode configuration ("" for none). */
  workspaceId: string;
  onUpdated: (project: ProjectView) => void;
  onRestarted: () => void;
  onClose: () => void;
}

/** A project's settings, prompts and OpenCode configuration. */
export function ProjectSettingsDialog(_: ProjectSettingsDialogProps) {
  return null;
}
