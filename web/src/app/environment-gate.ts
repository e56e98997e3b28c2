import { useCallback, useEffect, useRef, useState } from "react";
import { toast } from "sonner";

import { CoreApi } from "@/core/api";
import type { EnvReport } from "@/core/types";
import { outdatedAgentNotice } from "@/features/home/outdated-agent";
import { noticeText } from "@/lib/notice-text";

export type Gate =
  | { kind: "loading" }
  | { kind: "ready"; report: EnvReport }
  | { kind: "blocked"; report: EnvReport };

/**
 * The application opens only once the agent tool is found; git alone does not decide it. An
 * opencode older than the release Grovekeep is tested with opens it too, with a warning that
 * says how to update, once for the life of the page.
 */
export function useEnvironmentGate() {
  const [gate, setGate] = useState<Gate>({ kind: "loading" });
  const [rechecking, setRechecking] = useState(false);
  // Set only when the core cannot be reached at all (the page is outside the app).
  const [unreachable, setUnreachable] = useState<string | null>(null);
  const warned = useRef(false);

  const check = useCallback(async () => {
    setRechecking(true);
    try {
      const report = await CoreApi.probeEnvironment();
      const notice = report.opencode.found ? outdatedAgentNotice(report.opencode) : null;
      if (notice && !warned.current) {
        warned.current = true;
        toast.warning(notice.title, { description: noticeText(notice.description), duration: Infinity, closeButton: true });
      }
      // Once open, the application stays open for the life of the page.
      setGate((g) => (g.kind === "ready" ? g : { kind: report.opencode.found ? "ready" : "blocked", report }));
      setUnreachable(null);
    } catch (error) {
      // The probe itself never fails: a rejection means there is no core behind the page.
      setUnreachable(String(error));
    } finally {
      setRechecking(false);
    }
  }, []);

  useEffect(() => {
    void check();
  }, [check]);

  return { gate, rechecking, unreachable, recheck: check };
}
