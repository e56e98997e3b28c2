// A small notice while the page has lost the core for longer than a moment: the bridge is
// connecting again on its own, and what the page shows may be behind until it is back.
import { LoaderCircleIcon } from "lucide-react";
import { useEffect, useState } from "react";

import { CoreConnection } from "@/core/events";

/** A loss shorter than this (a core that answers again at once) shows nothing. */
export const NOTICE_DELAY_MS = 1000;

export function ConnectionNotice() {
  const [shown, setShown] = useState(false);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    const follow = (state: string) => {
      if (state === "reconnecting") {
        timer ??= setTimeout(() => setShown(true), NOTICE_DELAY_MS);
        return;
      }
      if (timer) clearTimeout(timer);
      timer = null;
      setShown(false);
    };
    follow(CoreConnection.state());
    const stop = CoreConnection.watch(follow);
    return () => {
      stop();
      if (timer) clearTimeout(timer);
    };
  }, []);

  return (
    <div role="status" aria-live="polite" className="pointer-events-none fixed inset-x-0 top-2 z-50 flex justify-center">
      {shown && (
        <p
          data-slot="connection-notice"
          className="flex items-center gap-2 rounded-full border border-border bg-popover px-3 py-1 text-xs text-popover-foreground shadow-md"
        >
          <LoaderCircleIcon aria-hidden className="size-3.5 animate-spin motion-reduce:animate-none" />
          Reconnecting to Grovekeep…
        </p>
      )}
    </div>
  );
}
