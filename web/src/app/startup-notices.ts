import { useEffect, useRef } from "react";

import type { EnvReport } from "@/core/types";
import { notifyLasting } from "@/lib/notify";

/**
 * What the core's start set aside or left out (a damaged registry.json kept and its copy loaded,
 * say) comes with the environment report; each is shown once per page, as a notice that stays
 * until the person closes it. A re-check of the environment brings the same list again and shows
 * nothing more.
 */
export function useStartupNotices(report: EnvReport | null) {
  const shown = useRef(new Set<string>());
  useEffect(() => {
    for (const notice of report?.notices ?? []) {
      if (shown.current.has(notice.id)) continue;
      shown.current.add(notice.id);
      notifyLasting(`startup:${notice.id}`, notice.title, notice.text);
    }
  }, [report]);
}
