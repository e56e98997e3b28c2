import { memo, useMemo } from "react";

import type { AssistantEntry, PermissionRequest } from "@/core/chat-types";

import { answerBlocks, formatDuration, isLive, orphanRequests, workBlocks } from "../transcript-logic";
import { FileBlockView, TextBlockView } from "./answer-blocks";
import type { Density } from "./density";
import { useSameList } from "./open-state";
import { PermissionCard, type AnswerPermission } from "./permission-card";
import { WorkGroup } from "./work-group";

/**
 * One turn of the agent: its steps folded into the work group, then its
 * answer, then how it ended. A streamed piece changes the entry, but only the
 * block it extends gets a new identity, so only that block's view redraws.
 */
export const AssistantTurn = memo(function AssistantTurn({
  entry,
  requests,
  onAnswer,
  density,
}: {
  entry: AssistantEntry;
  requests: readonly PermissionRequest[];
  onAnswer: AnswerPermission;
  density: Density;
}) {
  const work = useSameList(useMemo(() => workBlocks(entry.blocks), [entry.blocks]));
  const answers = useMemo(() => answerBlocks(entry.blocks), [entry.blocks]);
  const orphans = useSameList(useMemo(() => orphanRequests(work, requests), [work, requests]));
  const live = isLive(entry);
  const footer = entry.endedAt === null ? "" : formatDuration(entry.endedAt - entry.startedAt);
  return (
    <div
      data-slot="assistant-turn"
      className="flex w-full max-w-[80%] min-w-0 flex-col items-start"
      style={{ paddingBlock: density.rowPad, gap: density.gap }}
    >
      {work.length > 0 ? (
        <WorkGroup
          entryId={entry.entryId}
          work={work}
          requests={requests}
          orphans={orphans}
          live={live}
          headline={entry.summary.headline}
          commandsRun={entry.summary.commandsRun}
          startedAt={entry.startedAt}
          endedAt={entry.endedAt}
          onAnswer={onAnswer}
        />
      ) : (
        orphans.map((request) => <PermissionCard key={request.requestId} request={request} onAnswer={onAnswer} className="w-full" />)
      )}
      {answers.map((block) =>
        block.type === "text" ? (
          <div key={block.block_id} data-streaming={live || undefined} className="answer-text w-full min-w-0 text-sm break-words">
            <TextBlockView block={block} streaming={live} />
          </div>
        ) : (
          <FileBlockView key={block.block_id} block={block} openKey={`${entry.entryId}/${block.block_id}`} />
        ),
      )}
      {entry.status === "failed" ? (
        // A turn whose end the core can name (Grovekeep was closed, an answer the disk could not
        // take) is told plainly; only the turn the agent itself failed reads as an error.
        entry.endReason ? (
          <p data-slot="turn-end-reason" className="text-xs text-muted-foreground">{entry.endReason}</p>
        ) : (
          <p className="text-xs text-destructive">The turn ended with an error.</p>
        )
      ) : (
        footer !== "" && <p className="font-mono text-[10.5px] text-muted-foreground tabular-nums">{footer}</p>
      )}
    </div>
  );
});
