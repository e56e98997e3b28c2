import { useCallback, useState } from "react";

import type { Workspace } from "@/core/types";
import { ChatComposer } from "@/features/composer/chat-composer";
import { ChatTranscript } from "@/features/session/transcript/chat-transcript";
import type { LifecycleAction } from "@/lib/lifecycle-action";
import type { ChatSession } from "@/stores/chat-session";

export interface SessionChatProps {
  workspace: Workspace;
  session: ChatSession;
  onRenamed: (workspaceId: string, title: string) => Promise<void> | void;
  pendingAction: LifecycleAction | null;
  onActionConsumed: () => void;
  onManageModels: () => void;
}

/** The chat of one workspace: the transcript above, the composer below. */
export function SessionChat({
  workspace,
  session,
  onRenamed,
  pendingAction,
  onActionConsumed,
  onManageModels,
}: SessionChatProps) {
  const [sendError, setSendError] = useState<string | null>(null);
  // Each send brings the transcript back to its bottom, to follow the answer.
  const [stickNonce, setStickNonce] = useState(0);
  const stick = useCallback(() => setStickNonce((n) => n + 1), []);
  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <ChatTranscript workspace={workspace} session={session} sendError={sendError} stickNonce={stickNonce} />
      <ChatComposer
        workspace={workspace}
        busy={session.busy}
        loading={session.loading}
        ready={session.ready}
        empty={session.entries.length === 0}
        config={session.config}
        context={session.context}
        commands={session.commands}
        todos={session.todos}
        send={session.send}
        abort={session.abort}
        setConfig={session.setConfig}
        onRenamed={onRenamed}
        pendingAction={pendingAction}
        onActionConsumed={onActionConsumed}
        onManageModels={onManageModels}
        onSendError={setSendError}
        onStick={stick}
      />
    </div>
  );
}
