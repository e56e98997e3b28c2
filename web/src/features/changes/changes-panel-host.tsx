import type { ProjectView, Workspace } from "@/core/types";

export interface LastTurn {
  files: string[];
}

export interface ChangesPanelHostProps {
  workspace: Workspace;
  project: ProjectView | null;
  /** The newest assistant entry's edited files; null without one. */
  lastTurn: LastTurn | null;
  /** Changes whenever the newest turn advances; the diff review reloads on it. */
  diffNonce: string;
  busy: boolean;
  focusMode: boolean;
  onToggleFocus: () => void;
  /** A fresh agent session ("Restart engine"). */
  onRestartEngine: () => void;
  /** Sends the review comments as one chat message. */
  onSendReview: (display: string, sent: string) => void;
}

/** The content of the changes panel: its tabs, and the diff and file views it opens. */
export function ChangesPanelHost(_: ChangesPanelHostProps) {
  return <div className="h-full" />;
}
