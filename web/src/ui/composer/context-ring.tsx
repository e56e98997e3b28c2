import type { ContextUsage } from "@/core/chat-types";
import { cn } from "@/lib/cn";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/ui/tooltip";

import { ringState, type RingTone } from "./context-usage";

const RADIUS = 8;
const CIRCUMFERENCE = 2 * Math.PI * RADIUS;

const toneClass: Record<RingTone, string> = {
  primary: "text-primary",
  warning: "text-warning",
  destructive: "text-destructive",
};

export interface ContextRingProps {
  info: ContextUsage | null;
}

/** How much of the agent's context window the conversation fills. */
export function ContextRing({ info }: ContextRingProps) {
  const ring = ringState(info);
  const arc = (CIRCUMFERENCE * ring.percent) / 100;
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <span
          role="img"
          aria-label={ring.tooltip}
          data-slot="context-ring"
          data-tone={ring.tone}
          className={cn("inline-flex shrink-0 items-center gap-1 px-1", toneClass[ring.tone])}
        >
          <svg viewBox="0 0 20 20" className="size-[18px] -rotate-90" aria-hidden>
            <circle cx="10" cy="10" r={RADIUS} fill="none" strokeWidth="2.5" className="stroke-border" />
            {/* Left out at 0: a round cap would still draw a dot. */}
            {ring.percent > 0 && (
              <circle
                cx="10"
                cy="10"
                r={RADIUS}
                fill="none"
                stroke="currentColor"
                strokeWidth="2.5"
                strokeLinecap="round"
                strokeDasharray={`${arc} ${CIRCUMFERENCE}`}
                className="transition-[stroke-dasharray] duration-300 motion-reduce:transition-none"
              />
            )}
          </svg>
          {ring.showPercent && <span className="font-mono text-[11px]">{ring.percent}%</span>}
        </span>
      </TooltipTrigger>
      <TooltipContent>{ring.tooltip}</TooltipContent>
    </Tooltip>
  );
}
