// The core keeps an answer it could not save (a full disk) and says so in that chat's transcript;
// a person looking at another screen hears of it here. The notice stays until it is dismissed or
// the core has saved the answer after all: then a short notice says so in its place.
import { useEffect, useRef } from "react";
import { toast } from "sonner";

import { CoreEvents } from "@/core/events";
import type { Workspace } from "@/core/types";
import { keepSubscriptions } from "@/lib/subscriptions";
import { workspaceLabel } from "@/lib/workspace-label";

/** `workspaces` names the chat a notice is about; it may change without a new subscription. */
export function useUnsavedNotices(workspaces: readonly Workspace[]) {
  const known = useRef(workspaces);
  known.current = workspaces;
  useEffect(() => {
    const where = (workspaceId: string) => {
      const workspace = known.current.find((w) => w.id === workspaceId);
      return workspace ? `In ${workspaceLabel(workspace)}` : undefined;
    };
    return keepSubscriptions([
      CoreEvents.onChatUnsaved((payload) => {
        const { workspaceId, text } = payload;
        if (typeof workspaceId !== "string" || typeof text !== "string") return;
        // One notice a chat: a later one replaces it rather than piling up.
        toast.error(text, {
          id: `unsaved:${workspaceId}`,
          description: where(workspaceId),
          duration: Number.POSITIVE_INFINITY,
          closeButton: true,
        });
      }),
      CoreEvents.onChatSaved((payload) => {
        const { workspaceId, text } = payload;
        if (typeof workspaceId !== "string" || typeof text !== "string") return;
        toast.dismiss(`unsaved:${workspaceId}`);
        toast.success(text, { id: `saved:${workspaceId}`, description: where(workspaceId) });
      }),
    ]);
  }, []);
}
