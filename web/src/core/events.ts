// One subscription per core event: "on" + the event name in PascalCase. Each
// resolves, once delivery is live, with the action that unsubscribes.
import { connectionState, listenEvent, onReconnected, unlistenEvent, watchConnection } from "./transport";
import type { Unsubscribe } from "@/lib/subscriptions";

import type { Json } from "./types";

export type Payload = { [key: string]: Json };
export type { Unsubscribe };

function subscribe(event: string) {
  return async (callback: (payload: Payload) => void): Promise<Unsubscribe> => {
    let live = true;
    const listener = await listenEvent(event, (record) => {
      if (live) callback(record.payload as Payload);
    });
    return () => {
      live = false;
      void unlistenEvent(event, listener).catch(() => {});
    };
  };
}

export const CoreEvents = {
  onWorkspaceGit: subscribe("workspace:git"),
  onWorkspacePr: subscribe("workspace:pr"),
  onWorkspaceSession: subscribe("workspace:session"),
  onWorkspaceTodos: subscribe("workspace:todos"),
  onGithubAccounts: subscribe("github:accounts"),
  onGithubReviewInbox: subscribe("github:review_inbox"),
  onGithubLogin: subscribe("github:login"),
  onChatEntry: subscribe("chat:entry"),
  onChatBlock: subscribe("chat:block"),
  onChatTurn: subscribe("chat:turn"),
  onChatPermission: subscribe("chat:permission"),
  onChatConfig: subscribe("chat:config"),
  onChatReset: subscribe("chat:reset"),
  onChatContext: subscribe("chat:context"),
  onChatCommands: subscribe("chat:commands"),
  onChatUnsaved: subscribe("chat:unsaved"),
  onChatSaved: subscribe("chat:saved"),
};

/**
 * The page's connection to the core. A store whose state comes from events reads it anew on
 * `onReconnected`: what the core sent while the page was away was never heard.
 */
export const CoreConnection = { onReconnected, state: connectionState, watch: watchConnection };
