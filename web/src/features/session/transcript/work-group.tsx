import { ChevronRightIcon, Loader2Icon } from "lucide-react";
import { memo } from "react";

import type { PermissionRequest } from "@/core/chat-types";
import { cn } from "@/lib/cn";

import {
  commandCount,
  counted,
  requestForTool,
  spanText,
  workGroupTitle,
  workLineTotals,
  type WorkBlock,
} from "../transcript-logic";
import { useOpenState } from "./open-state";
import { PermissionCard, type AnswerPermission } from "./permission-card";
import { ReasoningRow } from "./reasoning-row";
import { ToolRow } from "./tool-row";

/** A turn's reasoning and tool steps, folded under one header. Open when first drawn. */
export const WorkGroup = memo(function WorkGroup({
  entryId,
  work,
  requests,
  orphans,
  live,
  headline,
  commandsRun,
  startedAt,
  endedAt,
  onAnswer,
}: {
  entryId: string;
  work: readonly WorkBlock[];
  requests: readonly PermissionRequest[];
  orphans: readonly PermissionRequest[];
  live: boolean;
  headline: string;
  commandsRun: number;
  startedAt: number;
  endedAt: number | null;
  onAnswer: AnswerPermission;
}) {
  const [open, setOpen] = useOpenState(`group:${entryId}`, true);
  const commands = commandCount(commandsRun, work);
  const lines = workLineTotals(work);
  const duration = endedAt === null ? "" : spanText(startedAt, endedAt);
  const title = workGroupTitle(headline, work.length, live);
  return (
    <div data-slot="work-group" className="w-full rounded-lg border bg-card">
      <button
        type="button"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
        className="flex w-full min-w-0 items-center gap-2 rounded-lg px-3 py-2 text-left text-xs outline-none hover:bg-muted/40 focus-visible:ring-2 focus-visible:ring-ring/50"
      >
        <ChevronRightIcon
          aria-hidden
          className={cn("size-3.5 shrink-0 text-muted-foreground transition-transform motion-reduce:transition-none", open && "rotate-90")}
        />
        <span className="min-w-0 truncate font-medium">{title}</span>
        {live && <Loader2Icon aria-hidden className="size-3.5 shrink-0 animate-spin text-primary" />}
        <span className="ml-auto flex shrink-0 items-center gap-2 pl-2 font-mono text-[10.5px] text-muted-foreground">
          {commands > 0 && <span>{counted(commands, "cmd")}</span>}
          {(lines.added > 0 || lines.removed > 0) && (
            <span>
              <span className="text-additions">+{lines.added}</span>{" "}
              <span className="text-deletions">{"\u2212"}{lines.removed}</span>
            </span>
          )}
          {duration !== "" && <span className="tabular-nums">{duration}</span>}
        </span>
      </button>
      {open && (
        <div className="flex flex-col gap-0.5 px-2 pb-2">
          {work.map((block, i) =>
            block.type === "reasoning" ? (
              <ReasoningRow
                key={block.block_id}
                block={block}
                thinking={live && i === work.length - 1}
                openKey={`${entryId}/${block.block_id}`}
              />
            ) : (
              <ToolRow
                key={block.blockId}
                block={block}
                request={requestForTool(block, requests)}
                live={live}
                openKey={`${entryId}/${block.blockId}`}
                onAnswer={onAnswer}
              />
            ),
          )}
          {orphans.map((request) => (
            <PermissionCard key={request.requestId} request={request} onAnswer={onAnswer} className="mt-1" />
          ))}
        </div>
      )}
    </div>
  );
});
