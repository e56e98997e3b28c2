import type { Workspace } from "@/core/types";
import { ChatTranscript } from "@/features/session/transcript/chat-transcript";
import type { ChatSession } from "@/features/session/use-chat-session";

import type { LifecycleAction } from "./lifecycle-action";

export interface SessionChatProps {
  workspace: Workspace;
  session: ChatSession;
  onRenamed: (workspaceId: string, title: string) => Promise<void> | void;
  pendingAction: LifecycleAction | null;
  onActionConsumed: () => void;
  onManageModels: () => void;
}

/** The chat of one workspace: the transcript above, the composer below. */
export function SessionChat({ workspace, session }: SessionChatProps) {
  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <ChatTranscript workspace={workspace} session={session} />
    </div>
  );
}
