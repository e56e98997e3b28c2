import { GitMergeIcon, GitPullRequestClosedIcon, GitPullRequestIcon } from "lucide-react";

import type { PrStatus } from "@/core/types";
import { cn } from "@/lib/cn";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/ui/tooltip";

import { prBadgeFacts } from "./pr-badge-facts";

function StateIcon({ state }: { state: string }) {
  if (state === "MERGED") return <GitMergeIcon className="size-[11px] text-merged" />;
  if (state === "CLOSED") return <GitPullRequestClosedIcon className="size-[11px] text-destructive" />;
  return <GitPullRequestIcon className="size-[11px] text-additions" />;
}

function ChecksMark({ status, failing, counted }: { status: PrStatus; failing: number; counted: number }) {
  if (status.state !== "OPEN") return null;
  const disc = "size-[7px] shrink-0 rounded-full";
  if (status.rollup === "success") return <span className={cn(disc, "bg-additions")} />;
  if (status.rollup === "pending")
    return <span className={cn(disc, "animate-pulse bg-warning motion-reduce:animate-none")} />;
  if (status.rollup === "failure")
    return (
      <>
        <span className={cn(disc, "bg-destructive")} />
        <span className="text-destructive">
          {failing}/{counted}
        </span>
      </>
    );
  return null;
}

/** A pull request's number with its state and, while open, how its checks stand. */
export function PrBadge({ status }: { status: PrStatus }) {
  const { failing, counted, tooltip } = prBadgeFacts(status);
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <span
          data-testid="pr-badge"
          className="inline-flex shrink-0 items-center gap-1 rounded-full bg-foreground/6 px-1.5 py-px font-mono text-[10px] leading-4"
        >
          <StateIcon state={status.state} />#{status.number}
          <ChecksMark status={status} failing={failing} counted={counted} />
        </span>
      </TooltipTrigger>
      <TooltipContent>{tooltip}</TooltipContent>
    </Tooltip>
  );
}
