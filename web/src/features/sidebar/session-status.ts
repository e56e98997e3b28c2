import type { PrPhase, SessionPayload } from "@/core/types";

export type SessionStatusKind = "working" | "waiting" | "attention" | "autofix-paused" | "failed" | "idle";
export type StatusTone = "primary" | "warning" | "muted" | "destructive";

export interface SessionStatus {
  kind: SessionStatusKind;
  /** What a screen reader says for the icon; none for the plain branch icon. */
  iconLabel: string | null;
  label: string | null;
  tone: StatusTone | null;
}

/**
 * The one state a session row shows. What needs the user's hand comes before
 * what is merely known: an agent blocked on the person says so even while its
 * turn counts as running, a running turn hides an old failure, and a paused
 * autofix matters more than the last turn's error.
 */
export function sessionStatusOf(session: SessionPayload | undefined, prPhase: PrPhase | undefined): SessionStatus {
  if (session?.awaitingInput)
    return { kind: "waiting", iconLabel: "Waiting for you", label: "Waiting for you", tone: "warning" };
  if (session?.activity === "working")
    return {
      kind: "working",
      iconLabel: "Working",
      label: prPhase === "fixing" ? "Fixing CI…" : "Working…",
      tone: "primary",
    };
  if (session?.needsAttention)
    return { kind: "attention", iconLabel: "Finished — unseen", label: "Ready for review", tone: "warning" };
  if (prPhase === "exhausted")
    return { kind: "autofix-paused", iconLabel: "Autofix paused", label: "Autofix paused", tone: "muted" };
  if (session?.error)
    return { kind: "failed", iconLabel: "Last turn failed", label: "Last turn failed", tone: "destructive" };
  return { kind: "idle", iconLabel: null, label: null, tone: null };
}
