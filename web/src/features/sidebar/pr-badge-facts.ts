import type { PrStatus } from "@/core/types";

export interface PrBadgeFacts {
  failing: number;
  /** Checks that ran or will run; skipped ones say nothing about the change. */
  counted: number;
  tooltip: string;
}

export function prBadgeFacts(status: PrStatus): PrBadgeFacts {
  const failing = status.checks.filter((c) => c.bucket === "failure").length;
  const counted = status.checks.filter((c) => c.bucket !== "skipped").length;
  let detail: string;
  if (status.state !== "OPEN") detail = status.state.toLowerCase();
  else if (failing > 0) detail = `${failing} of ${counted} checks failing`;
  else if (status.rollup === "success") detail = "checks passing";
  else if (status.rollup === "pending") detail = "checks running";
  else detail = "checks none";
  return { failing, counted, tooltip: `PR #${status.number} — ${detail}` };
}
