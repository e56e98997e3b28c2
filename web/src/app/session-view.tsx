// The screen of one open session, where the features meet: the header, the chat
// with the pull-request strip above it, and the changes panel at the right.
// Mounted afresh for each workspace shown, so every piece of state here belongs
// to that one workspace.
import { memo, useCallback, useMemo, useState } from "react";

import { CoreApi } from "@/core/api";
import type { ProjectView, Workspace } from "@/core/types";
import { ChangesPanelHost } from "@/features/changes/changes-panel-host";
import { LifecycleButton } from "@/features/pr/lifecycle-button";
import { PrStatusStrip } from "@/features/pr/pr-status-strip";
import { ChangesPanelFrame } from "@/features/session/changes-panel-frame";
import { SessionHeader } from "@/features/session/session-header";
import { diffNonceOf, lastTurnFiles } from "@/features/session/session-logic";
import type { LifecycleAction } from "@/lib/lifecycle-action";
import { useChatSession } from "@/stores/chat-session";
import { useLists } from "@/stores/lists-store";

import { SessionChat } from "./session-chat";

export interface SessionViewProps {
  workspace: Workspace;
  project: ProjectView | null;
  sidebarCollapsed?: boolean;
  onManageModels: () => void;
}

// Every streamed piece redraws this screen; the pull-request strip takes only the workspace.
const PrStrip = memo(PrStatusStrip);

export function SessionView({
  workspace,
  project,
  sidebarCollapsed = false,
  onManageModels,
}: SessionViewProps) {
  const { renameWorkspace, onEngineRestarted } = useLists();
  // Read anew whenever a project's agent is restarted from its settings.
  const session = useChatSession(workspace.id, onEngineRestarted);
  const [pendingAction, setPendingAction] = useState<LifecycleAction | null>(null);
  const [focusMode, setFocusMode] = useState(false);
  const quick = workspace.kind === "QuickChat";

  const files = lastTurnFiles(session.entries);
  const lastTurn = useMemo(() => (files === null ? null : { files }), [files]);
  const diffNonce = diffNonceOf(session.entries);

  const { send } = session;
  const sendReview = useCallback(
    // The panel keeps the comments until the message is accepted and names a failure itself.
    (display: string, sent: string) => send(display, sent, null, "user"),
    [send],
  );
  const restartEngine = useCallback(() => {
    void CoreApi.chatNewSession(workspace.id, "cleared").catch(() => {});
  }, [workspace.id]);
  const toggleFocus = useCallback(() => setFocusMode((on) => !on), []);
  const clearAction = useCallback(() => setPendingAction(null), []);
  // Built from values that keep their identity while a turn streams, so that
  // neither the panel nor its frame redraws for a streamed piece.
  const { busy } = session;
  const panel = useMemo(
    () => (
      <ChangesPanelHost
        workspace={workspace}
        project={project}
        lastTurn={lastTurn}
        diffNonce={diffNonce}
        busy={busy}
        focusMode={focusMode}
        onToggleFocus={toggleFocus}
        onRestartEngine={restartEngine}
        onSendReview={sendReview}
      />
    ),
    [workspace, project, lastTurn, diffNonce, busy, focusMode, toggleFocus, restartEngine, sendReview],
  );

  const actions = useMemo(
    () =>
      workspace.kind === "Worktree" && project ? (
        <LifecycleButton workspace={workspace} project={project} onAction={setPendingAction} />
      ) : null,
    [workspace, project],
  );

  return (
    <div className="flex h-full flex-col" data-slot="session-view">
      <SessionHeader workspace={workspace} project={project} sidebarCollapsed={sidebarCollapsed} actions={actions} />
      <div className="relative flex min-h-0 flex-1">
        <div className="flex min-w-0 flex-1 flex-col">
          {workspace.kind === "Worktree" && <PrStrip workspace={workspace} />}
          <SessionChat
            workspace={workspace}
            session={session}
            onRenamed={renameWorkspace}
            pendingAction={pendingAction}
            onActionConsumed={clearAction}
            onManageModels={onManageModels}
          />
        </div>
        {!quick && (
          <ChangesPanelFrame focusMode={focusMode} onFocusModeChange={setFocusMode}>
            {panel}
          </ChangesPanelFrame>
        )}
      </div>
    </div>
  );
}
