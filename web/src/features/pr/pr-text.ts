// What the PR strip says about a pull request's checks and the auto-fix run.
import type { AutofixMode, PrPhase, PrStatus } from "@/core/types";

export interface AutofixModeOption {
  value: AutofixMode;
  label: string;
  hint: string;
}

export const AUTOFIX_MODE_OPTIONS: readonly AutofixModeOption[] = [
  { value: "off", label: "Off", hint: "Only monitor the pipeline" },
  { value: "auto", label: "Autofix", hint: "On failure, the AI fixes locally — you push to re-run" },
  { value: "super", label: "Superfix", hint: "On failure, the AI fixes, commits, and pushes until green" },
];

export function checksSummary(status: Pick<PrStatus, "checks" | "rollup">): string {
  const counted = status.checks.filter((c) => c.bucket !== "skipped");
  const t = counted.length;
  const inBucket = (bucket: string) => counted.filter((c) => c.bucket === bucket).length;
  switch (status.rollup) {
    case "success":
      return `All ${t} checks passing`;
    case "pending":
      return `${inBucket("pending")} of ${t} checks running`;
    case "failure":
      return `${inBucket("failure")} of ${t} checks failing`;
    default:
      return "No checks";
  }
}

export interface AutofixNotice {
  text: string;
  tone: "warning" | "destructive";
  spinning: boolean;
}

export function autofixNotice(phase: PrPhase, mode: AutofixMode, attempts: number): AutofixNotice | null {
  switch (phase) {
    case "fixing":
      return { text: mode === "super" ? "Superfixing…" : "Autofixing…", tone: "warning", spinning: true };
    case "awaiting_push":
      return { text: "Fixed & committed — push to re-run the pipeline", tone: "warning", spinning: false };
    case "exhausted":
      return { text: `Superfix stopped after ${attempts} attempts`, tone: "destructive", spinning: false };
    default:
      return null;
  }
}

/**
 * Pull-request and check addresses come from GitHub and from whatever CI app
 * reported the check; only web addresses become links or reach the opener.
 */
export function isWebUrl(url: unknown): url is string {
  if (typeof url !== "string") return false;
  try {
    const { protocol } = new URL(url);
    return protocol === "http:" || protocol === "https:";
  } catch {
    return false;
  }
}
