import { Loader2Icon } from "lucide-react";
import { memo, useMemo } from "react";

import type { PermissionRequest, ToolBlock } from "@/core/chat-types";
import { cn } from "@/lib/cn";

import { spanText, toolMetric, toolVerb } from "../transcript-logic";
import { LineCounts } from "./line-counts";
import { PermissionCard, type AnswerPermission } from "./permission-card";
import { StepRow } from "./step-row";
import { ToolDetails } from "./tool-details";

export const ToolRow = memo(function ToolRow({
  block,
  request,
  live,
  openKey,
  onAnswer,
}: {
  block: ToolBlock;
  /** The first permission request about this tool call. */
  request: PermissionRequest | null;
  /** The turn is still running: a call it left unfinished when it ended runs no more. */
  live: boolean;
  openKey: string;
  onAnswer: AnswerPermission;
}) {
  const verb = useMemo(() => toolVerb(block), [block]);
  const metric = useMemo(() => toolMetric(block, verb.kind), [block, verb.kind]);
  const running = live && (block.status === "pending" || block.status === "running");
  const failed = block.status === "failed";
  const duration = spanText(block.startedAt, block.endedAt);
  const Icon = verb.icon;
  return (
    <StepRow
      openKey={openKey}
      icon={running ? <Loader2Icon className="animate-spin" /> : <Icon className={cn(failed && "text-destructive")} />}
      verb={verb.verb}
      object={verb.object}
      notes={
        <>
          {failed && <span className="font-semibold text-destructive">failed</span>}
          {request && <span className="text-warning">needs permission</span>}
          {metric?.kind === "lines" && <LineCounts counts={metric} />}
          {metric?.kind === "note" && <span className="font-mono">{metric.text}</span>}
          {duration !== "" && <span className="tabular-nums">{duration}</span>}
        </>
      }
      details={() => <ToolDetails block={block} verb={verb} />}
    >
      {request && <PermissionCard request={request} onAnswer={onAnswer} className="my-1.5 ml-[26px]" />}
    </StepRow>
  );
});
