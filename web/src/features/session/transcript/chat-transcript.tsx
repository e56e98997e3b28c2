import "./transcript.css";

import { ChevronUpIcon, GitBranchIcon, Loader2Icon } from "lucide-react";
import { memo, useLayoutEffect, useMemo, useRef } from "react";

import type { Entry, PermissionRequest } from "@/core/chat-types";
import type { Workspace } from "@/core/types";
import type { ChatSession } from "@/stores/chat-session";
import { usePrefs } from "@/stores/prefs-store";
import { useWorkspaceStatus } from "@/stores/workspace-status-store";
import { Button } from "@/ui/button";

import { unplacedRequests } from "../transcript-logic";
import { AssistantTurn } from "./assistant-turn";
import { densityOf, type Density } from "./density";
import { OpenStateProvider } from "./open-state";
import { PermissionCard, type AnswerPermission } from "./permission-card";
import { useStickToEnd } from "./stick-to-end";
import { SystemNotice } from "./system-notice";
import { UserMessage } from "./user-message";

export interface ChatTranscriptProps {
  workspace: Workspace;
  session: ChatSession;
  /** The composer's last failed send, shown under the last entry. */
  sendError?: string | null;
  /**
   * Changed by the composer right before it sends, so the list follows the
   * answer to the bottom even when the user had scrolled up.
   */
  stickNonce?: number;
}

const NO_REQUESTS: readonly PermissionRequest[] = [];

function requestsBySeq(permissions: readonly PermissionRequest[]): Map<number, PermissionRequest[]> {
  const map = new Map<number, PermissionRequest[]>();
  for (const p of permissions) {
    const list = map.get(p.entrySeq);
    if (list) list.push(p);
    else map.set(p.entrySeq, [p]);
  }
  return map;
}

/** The scrolling list of the chat's entries. */
export function ChatTranscript({ workspace, session, sendError = null, stickNonce = 0 }: ChatTranscriptProps) {
  const { entries, permissions, hasMore, loading, loadMore, answerPermission } = session;
  const { prefs } = usePrefs();
  const density = densityOf(prefs.chatDensity);
  const { branchByWorkspace } = useWorkspaceStatus();
  const branch = branchByWorkspace[workspace.id] ?? workspace.branch;

  const scroller = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const end = useStickToEnd(scroller, content);
  // Declared before the jump below so that, in the same commit, it runs first.
  useLayoutEffect(end.restick, [end, workspace.id, stickNonce]);
  useLayoutEffect(end.follow, [end, entries, permissions, sendError, workspace.id, stickNonce]);

  const bySeq = useMemo(() => requestsBySeq(permissions), [permissions]);
  const groups = useEntryGroups(entries);
  const unplaced = useMemo(
    () => (permissions.length === 0 ? NO_REQUESTS : unplacedRequests(permissions, entries)),
    [permissions, entries],
  );

  return (
    <OpenStateProvider>
      <div
        ref={scroller}
        data-slot="chat-transcript"
        role="log"
        aria-label="Conversation"
        className="min-h-0 flex-1 overflow-y-auto bg-background"
      >
        <div ref={content} className="mx-auto flex w-full max-w-[896px] flex-col p-5 select-text">
          {hasMore && (
            <Button
              variant="ghost"
              size="xs"
              className="self-center text-muted-foreground"
              onClick={() => {
                // The entry being read stays where it is as the older ones come in above it.
                end.holdPlace();
                void loadMore();
              }}
            >
              <ChevronUpIcon />
              Load earlier messages
            </Button>
          )}
          {workspace.base_branch && branch && (
            <p className="flex flex-wrap items-center justify-center gap-1.5 py-2 text-xs text-muted-foreground">
              <GitBranchIcon aria-hidden className="size-3.5" />
              Branched <span className="font-mono">{branch}</span> from{" "}
              <span className="font-mono">{workspace.base_branch}</span>
            </p>
          )}
          {loading && entries.length === 0 && (
            <div className="flex justify-center py-10 text-muted-foreground" role="status" aria-label="Loading messages">
              <Loader2Icon aria-hidden className="size-4 animate-spin" />
            </div>
          )}
          {!loading && entries.length === 0 && (
            <p className="py-10 text-center text-sm text-muted-foreground">Send a prompt to begin.</p>
          )}
          {groups.map((group) => (
            <EntryGroup
              key={group.key}
              entries={group.entries}
              requests={bySeq}
              onAnswer={answerPermission}
              density={density}
            />
          ))}
          {unplaced.map((request) => (
            <div key={request.requestId} className="flex justify-start" style={{ paddingBlock: density.rowPad }}>
              <PermissionCard request={request} onAnswer={answerPermission} className="w-full max-w-[85%]" />
            </div>
          ))}
          {sendError && <p className="py-1 text-xs text-destructive">{sendError}</p>}
        </div>
      </div>
    </OpenStateProvider>
  );
}

const ENTRIES_PER_GROUP = 40;

/**
 * The entries in runs of up to 40, counted from the first entry of the first
 * page loaded, so that neither an older page nor a new entry moves an entry to
 * another run: a run whose entries are all unchanged keeps its array, and its
 * view does not redraw.
 */
function useEntryGroups(entries: readonly Entry[]): { key: number; entries: readonly Entry[] }[] {
  const anchor = useRef<number | null>(null);
  const kept = useRef(new Map<number, readonly Entry[]>());
  return useMemo(() => {
    if (entries.length === 0) return [];
    let at = anchor.current === null ? -1 : entries.findIndex((e) => e.seq === anchor.current);
    if (at < 0) {
      anchor.current = entries[0].seq;
      at = 0;
    }
    const runs = new Map<number, Entry[]>();
    entries.forEach((entry, i) => {
      const key = Math.floor((i - at) / ENTRIES_PER_GROUP);
      const run = runs.get(key);
      if (run) run.push(entry);
      else runs.set(key, [entry]);
    });
    const next = new Map<number, readonly Entry[]>();
    for (const [key, run] of runs) {
      const before = kept.current.get(key);
      next.set(key, before && before.length === run.length && before.every((e, i) => e === run[i]) ? before : run);
    }
    kept.current = next;
    return [...next].map(([key, list]) => ({ key, entries: list }));
  }, [entries]);
}

// Every entry stays in the page; a run far from the view costs no layout or paint.
const EntryGroup = memo(function EntryGroup({
  entries,
  requests,
  onAnswer,
  density,
}: {
  entries: readonly Entry[];
  requests: ReadonlyMap<number, readonly PermissionRequest[]>;
  onAnswer: AnswerPermission;
  density: Density;
}) {
  return (
    <div data-slot="transcript-group" className="transcript-group flex flex-col">
      {entries.map((entry) => (
        <TranscriptEntry
          key={entry.seq}
          entry={entry}
          requests={requests.get(entry.seq) ?? NO_REQUESTS}
          onAnswer={onAnswer}
          density={density}
        />
      ))}
    </div>
  );
});

const TranscriptEntry = memo(function TranscriptEntry({
  entry,
  requests,
  onAnswer,
  density,
}: {
  entry: Entry;
  requests: readonly PermissionRequest[];
  onAnswer: AnswerPermission;
  density: Density;
}) {
  return (
    <div data-slot="transcript-row" className="transcript-row flex min-w-0">
      {entry.type === "user" ? (
        <UserMessage entry={entry} density={density} />
      ) : entry.type === "system" ? (
        <div className="min-w-0 flex-1">
          <SystemNotice entry={entry} density={density} />
        </div>
      ) : (
        <AssistantTurn entry={entry} requests={requests} onAnswer={onAnswer} density={density} />
      )}
    </div>
  );
});
