import type { Workspace } from "@/core/types";
import type { ChatSession } from "@/features/session/use-chat-session";

export interface ChatTranscriptProps {
  workspace: Workspace;
  session: ChatSession;
}

/** The scrolling list of the chat's entries. */
export function ChatTranscript(_: ChatTranscriptProps) {
  return <div className="min-h-0 flex-1" />;
}
