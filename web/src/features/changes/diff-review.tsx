// "Change details": every shown file's diff as a card, the review comments on
// them, and the footer that sends those comments to the agent.
import { Columns2Icon, Rows3Icon, SendIcon } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";

import { CoreApi } from "@/core/api";
import type { FileChange } from "@/core/types";
import { groupBy } from "@/lib/group-by";
import { notifyFailure } from "@/lib/notify";
import { Button } from "@/ui/button";
import { Segmented, SegmentedItem } from "@/ui/segmented";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/ui/tooltip";

import type { DiffLayout } from "./diff-layout";
import { FileDiffCard, type NewComment } from "./file-diff-card";
import type { DraftBook } from "./review-drafts";
import type { ReviewComment } from "./review-message";
import { HiddenFilesButton, ScopeControl } from "./scope-control";
import { changesSignature, scopeFiles, type Scope } from "./scope";

export interface DiffReviewProps {
  workspaceId: string;
  changes: FileChange[];
  focusedFile: string | null;
  viewed: ReadonlySet<string>;
  onToggleViewed: (path: string) => void;
  onMarkAllViewed: (paths: string[]) => void;
  turnPaths: ReadonlySet<string>;
  scope: Scope;
  onScopeChange: (scope: Scope) => void;
  diffNonce: string;
  comments: ReviewComment[];
  onAddComment: (comment: NewComment) => void;
  onRemoveComment: (id: string) => void;
  onClearComments: () => void;
  onSendComments: () => void;
  busy: boolean;
  /** A review is on its way to the agent. */
  sending: boolean;
  onDiscarded: () => void;
  drafts: DraftBook;
  /** The files whose comment box holds text. */
  written: ReadonlySet<string>;
}

const counted = (n: number, word: string) => `${n} ${n === 1 ? word : `${word}s`}`;

/**
 * Every changed file's diff, asked for all at once whenever the workspace, the
 * list of changes or the newest turn moves on. A reload that is overtaken, or
 * that ends after the view closed, is dropped; one that fails leaves the texts
 * already shown.
 */
function useFileDiffs(workspaceId: string, changes: FileChange[], diffNonce: string) {
  const [texts, setTexts] = useState<Record<string, string>>({});
  const [loading, setLoading] = useState(true);
  const signature = changesSignature(changes);
  const paths = useRef<string[]>([]);
  paths.current = changes.map((c) => c.path);

  useEffect(() => {
    let live = true;
    const asked = paths.current;
    setLoading(true);
    Promise.all(asked.map((p) => CoreApi.workspaceFileDiff(workspaceId, p))).then(
      (answers) => {
        if (!live) return;
        setTexts(Object.fromEntries(asked.map((p, i) => [p, typeof answers[i] === "string" ? answers[i] : ""])));
        setLoading(false);
      },
      () => {
        if (live) setLoading(false);
      },
    );
    return () => {
      live = false;
    };
  }, [workspaceId, signature, diffNonce]);

  return { texts, loading };
}

const NO_COMMENTS: readonly ReviewComment[] = [];

/**
 * The comments of each file, a file's list keeping its identity while its own
 * comments stay the same, so that only the cards whose comments changed redraw.
 */
function useCommentsByFile(comments: readonly ReviewComment[]): ReadonlyMap<string, readonly ReviewComment[]> {
  const kept = useRef(new Map<string, readonly ReviewComment[]>());
  return useMemo(() => {
    const grouped = groupBy(comments, (c) => c.file);
    const next = new Map<string, readonly ReviewComment[]>();
    for (const [file, list] of grouped) {
      const before = kept.current.get(file);
      next.set(file, before && before.length === list.length && before.every((c, i) => c === list[i]) ? before : list);
    }
    kept.current = next;
    return next;
  }, [comments]);
}

export function DiffReview({
  workspaceId,
  changes,
  focusedFile,
  viewed,
  onToggleViewed,
  onMarkAllViewed,
  turnPaths,
  scope: chosenScope,
  onScopeChange,
  diffNonce,
  comments,
  onAddComment,
  onRemoveComment,
  onClearComments,
  onSendComments,
  busy,
  sending,
  onDiscarded,
  drafts,
  written,
}: DiffReviewProps) {
  const [layout, setLayout] = useState<DiffLayout>("unified");
  const [openByHand, setOpenByHand] = useState<Record<string, boolean>>({});
  const { texts, loading } = useFileDiffs(workspaceId, changes, diffNonce);
  const commentsByFile = useCommentsByFile(comments);
  // A file with comments, or with a comment being written, stays when the scope narrows under it.
  const { scope, shown, hidden } = useMemo(
    () => scopeFiles(changes, chosenScope, turnPaths, new Set([...commentsByFile.keys(), ...written])),
    [changes, chosenScope, turnPaths, commentsByFile, written],
  );

  const scroller = useRef<HTMLDivElement>(null);
  const cards = useRef(new Map<string, HTMLElement>());
  const lastFocus = useRef("");
  const focusedShown = focusedFile !== null && shown.some((c) => c.path === focusedFile);
  const focusedArrived = focusedFile !== null && focusedFile in texts;

  // Scrolls to the chosen file once its card stands, and once more when its
  // diff has arrived and the cards above it have grown; never again after
  // that, so the user's own scrolling is left alone.
  useLayoutEffect(() => {
    if (!focusedFile || !focusedShown) return;
    const key = `${focusedFile}\n${focusedArrived}`;
    const card = cards.current.get(focusedFile);
    const area = scroller.current;
    if (lastFocus.current === key || !card || !area) return;
    lastFocus.current = key;
    area.scrollTop += card.getBoundingClientRect().top - area.getBoundingClientRect().top;
  }, [focusedFile, focusedShown, focusedArrived]);

  // One ref callback per path for the life of the view, so that a card's props keep their identity.
  const cardRefs = useRef(new Map<string, (el: HTMLElement | null) => void>());
  const cardRef = (path: string) => {
    let ref = cardRefs.current.get(path);
    if (!ref) {
      ref = (el) => {
        if (el) cards.current.set(path, el);
        else cards.current.delete(path);
      };
      cardRefs.current.set(path, ref);
    }
    return ref;
  };

  const viewedNow = useRef(viewed);
  viewedNow.current = viewed;
  const toggleOpen = useCallback(
    (path: string) => setOpenByHand((m) => ({ ...m, [path]: !(m[path] ?? !viewedNow.current.has(path)) })),
    [],
  );

  const discard = useCallback(
    (path: string) => {
      CoreApi.discardFile(workspaceId, path)
        .catch((error) => notifyFailure("Could not discard changes", error))
        .finally(onDiscarded);
    },
    [workspaceId, onDiscarded],
  );

  if (changes.length === 0)
    return (
      <div className="flex h-full items-center justify-center text-sm text-muted-foreground">No changes in this workspace.</div>
    );

  const insertions = shown.reduce((n, c) => n + c.insertions, 0);
  const deletions = shown.reduce((n, c) => n + c.deletions, 0);
  const viewedCount = shown.filter((c) => viewed.has(c.path)).length;
  const commentFiles = new Set(comments.map((c) => c.file)).size;

  return (
    <div className="flex h-full min-h-0 flex-col">
      <div className="flex shrink-0 flex-wrap items-center gap-x-3 gap-y-1.5 border-b px-3 py-2 text-xs">
        <ScopeControl scope={scope} turnCount={turnPaths.size} total={changes.length} onScopeChange={onScopeChange} />
        <span className="font-mono tabular-nums">
          <span className="text-additions">+{insertions}</span> <span className="text-deletions">−{deletions}</span>
        </span>
        <span className="text-muted-foreground tabular-nums">
          {viewedCount}/{shown.length} viewed
        </span>
        <div className="ml-auto flex items-center gap-2">
          <Segmented aria-label="Layout" value={layout} onValueChange={(v) => setLayout(v as DiffLayout)}>
            <SegmentedItem value="unified">
              <Rows3Icon />
              Unified
            </SegmentedItem>
            <SegmentedItem value="split">
              <Columns2Icon />
              Split
            </SegmentedItem>
          </Segmented>
          <Button variant="outline" size="xs" onClick={() => onMarkAllViewed(shown.map((c) => c.path))}>
            Mark all viewed
          </Button>
        </div>
      </div>
      <div ref={scroller} className="min-h-0 flex-1 overflow-y-auto">
        {scope === "turn" && <HiddenFilesButton hidden={hidden} onShowAll={() => onScopeChange("all")} />}
        {shown.map((change) => {
          const path = change.path;
          const isViewed = viewed.has(path);
          return (
            <FileDiffCard
              key={path}
              cardRef={cardRef(path)}
              change={change}
              text={texts[path]}
              pending={loading && !(path in texts)}
              layout={layout}
              open={openByHand[path] ?? !isViewed}
              onToggleOpen={toggleOpen}
              viewed={isViewed}
              onToggleViewed={onToggleViewed}
              lastTurnBadge={scope === "all" && turnPaths.has(path)}
              comments={commentsByFile.get(path) ?? NO_COMMENTS}
              onAddComment={onAddComment}
              onRemoveComment={onRemoveComment}
              onDiscard={discard}
              drafts={drafts}
            />
          );
        })}
      </div>
      {comments.length > 0 && (
        <div className="flex shrink-0 items-center gap-2 border-t px-3 py-2 text-xs">
          <p className="min-w-0 flex-1 truncate">
            <span className="font-semibold text-warning">{counted(comments.length, "comment")}</span> pending across{" "}
            {counted(commentFiles, "file")}
          </p>
          <Button variant="ghost" size="xs" onClick={onClearComments}>
            Discard all
          </Button>
          <SendButton count={comments.length} busy={busy} sending={sending} onSend={onSendComments} />
        </div>
      )}
    </div>
  );
}

function SendButton({ count, busy, sending, onSend }: { count: number; busy: boolean; sending: boolean; onSend: () => void }) {
  const button = (
    <Button size="xs" disabled={busy || sending} onClick={onSend}>
      <SendIcon />
      {count === 1 ? "Send comment" : `Send ${count} comments`}
    </Button>
  );
  if (!busy) return button;
  // A disabled button gets no pointer events: the tooltip hangs on a wrapper that does.
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <span tabIndex={0} className="rounded-lg outline-none focus-visible:ring-2 focus-visible:ring-ring/50">
          {button}
        </span>
      </TooltipTrigger>
      <TooltipContent>Waiting for the current turn to finish</TooltipContent>
    </Tooltip>
  );
}
