import { useCallback, useEffect, useState } from "react";

import { CoreApi } from "@/core/api";
import type { EnvReport } from "@/core/types";

export type Gate =
  | { kind: "loading" }
  | { kind: "ready"; report: EnvReport }
  | { kind: "blocked"; report: EnvReport };

/** The application opens only once the agent tool is found; git alone does not decide it. */
export function useEnvironmentGate() {
  const [gate, setGate] = useState<Gate>({ kind: "loading" });
  const [rechecking, setRechecking] = useState(false);
  // Set only when the core cannot be reached at all (the page is outside the app).
  const [unreachable, setUnreachable] = useState<string | null>(null);

  const check = useCallback(async () => {
    setRechecking(true);
    try {
      const report = await CoreApi.probeEnvironment();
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
