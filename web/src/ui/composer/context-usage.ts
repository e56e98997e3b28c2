// How full the agent's context window is, as the ring shows it.
import type { ContextUsage } from "@/core/chat-types";

export type RingTone = "primary" | "warning" | "destructive";

export interface RingState {
  known: boolean;
  percent: number;
  tone: RingTone;
  /** The number is spelled out once the window is getting full. */
  showPercent: boolean;
  tooltip: string;
}

function tokens(n: number): string {
  return n >= 1000 ? `${Math.round(n / 1000)}k` : String(n);
}

export function ringState(info: ContextUsage | null | undefined): RingState {
  const known = !!info && info.max > 0;
  const percent = known ? Math.min(100, Math.round((info.used / info.max) * 100)) : 0;
  const tone: RingTone = percent >= 90 ? "destructive" : percent >= 75 ? "warning" : "primary";
  return {
    known,
    percent,
    tone,
    showPercent: percent >= 75,
    tooltip: known
      ? `Context window · ${tokens(info.used)} / ${tokens(info.max)} tokens (${percent}%)`
      : "Context window · no usage reported yet",
  };
}
