// "Change details": every shown file's diff as a card, the review comments on
// them, and the footer that sends those comments to the agent.
import { Columns2Icon, Rows3Icon, SendIcon } from "lucide-react";
import { memo, useCallback, useLayoutEffect, useMemo, useRef, useState, type ReactNode, type Ref, type RefObject } from "react";

import { CoreApi } from "@/core/api";
import type { FileChange } from "@/core/types";
import { cn } from "@/lib/cn";
import { groupBy } from "@/lib/group-by";
import { notifyFailure } from "@/lib/notify";
import { Button } from "@/ui/button";
import type { DiffLayout } from "@/ui/diff/diff-layout";
import type { ReviewComment } from "@/ui/diff/review-message";
import { Segmented, SegmentedItem } from "@/ui/segmented";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/ui/tooltip";

import { cardsToDraw, diffsToLoad, estimatedCardPx, indexOf, sameSet } from "./diff-plan";
import { CardWithText, DiffTexts, type Book } from "./diff-texts";
import { offsetsOf, standingSpan, viewSpans, type IndexSpan } from "./view-span";
import { counted, type NewComment } from "./file-diff-card";
import type { DraftBook } from "./review-drafts";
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


const NO_SPAN: IndexSpan = { from: 0, to: 0 };
const sameSpan = (a: IndexSpan, b: IndexSpan) => a.from === b.from && a.to === b.to;

/**
 * Which cards stand in and near the view, worked out from the cards' heights
 * as the view scrolls (view-span.ts); and each drawn card's last height. Only
 * drawn cards are watched for their size: a placeholder takes the height it is
 * given. A card above the view that changes height (drawn, or its diff
 * arrived) moves the view by as much, so that what the person reads stays
 * put; the browser's own anchoring is off, as WebKitGTK has none and the two
 * must not add up.
 */
function useCardWatch(
  scroller: RefObject<HTMLDivElement | null>,
  list: RefObject<HTMLDivElement | null>,
  order: readonly string[],
  heightOf: (path: string) => number,
) {
  const [spans, setSpans] = useState({ view: NO_SPAN, near: NO_SPAN });
  const heights = useRef(new Map<string, number>());
  const els = useRef(new Map<string, HTMLElement>());
  const size = useRef<ResizeObserver | null>(null);
  const drawnEls = useRef(new Set<HTMLElement>());

  const measure = useRef(() => {});
  measure.current = () => {
    const root = scroller.current;
    const box = list.current;
    if (!root || !box) return;
    const offsets = offsetsOf(order.map((p) => heights.current.get(p) ?? heightOf(p)));
    const listTop = box.getBoundingClientRect().top - root.getBoundingClientRect().top + root.scrollTop;
    const next = viewSpans(offsets, root.scrollTop - listTop, root.clientHeight);
    setSpans((before) => (sameSpan(before.view, next.view) && sameSpan(before.near, next.near) ? before : next));
  };

  useLayoutEffect(() => {
    const root = scroller.current;
    if (!root) return;
    let frame = 0;
    const soon = () => {
      if (frame === 0)
        frame = requestAnimationFrame(() => {
          frame = 0;
          measure.current();
        });
    };
    const pathOf = (el: Element) => el.getAttribute("aria-label") ?? "";
    const watch = new ResizeObserver((entries) => {
      const top = root.getBoundingClientRect().top;
      let shift = 0;
      for (const e of entries) {
        if (e.target === root) continue;
        const path = pathOf(e.target);
        const now = e.borderBoxSize?.[0]?.blockSize ?? e.target.getBoundingClientRect().height;
        const before = heights.current.get(path);
        heights.current.set(path, now);
        if (before !== undefined && e.target.getBoundingClientRect().bottom <= top + 1) shift += now - before;
      }
      if (shift !== 0) root.scrollTop += shift;
      soon();
    });
    watch.observe(root);
    size.current = watch;
    for (const el of drawnEls.current) watch.observe(el);
    root.addEventListener("scroll", soon, { passive: true });
    return () => {
      cancelAnimationFrame(frame);
      root.removeEventListener("scroll", soon);
      watch.disconnect();
      size.current = null;
    };
  }, [scroller]);

  // One ref callback per path and kind for the life of the view, so that a card's props keep their identity.
  const refs = useRef(new Map<string, (el: HTMLElement | null) => void>());
  const refOf = useCallback((path: string, drawn: boolean) => {
    const key = `${drawn ? "d" : "p"}${path}`;
    let ref = refs.current.get(key);
    if (!ref) {
      let mine: HTMLElement | null = null;
      ref = (el) => {
        if (mine && drawn) {
          size.current?.unobserve(mine);
          drawnEls.current.delete(mine);
        }
        if (mine && els.current.get(path) === mine) els.current.delete(path);
        mine = el;
        if (!el) return;
        els.current.set(path, el);
        if (drawn) {
          drawnEls.current.add(el);
          size.current?.observe(el);
        }
      };
      refs.current.set(key, ref);
    }
    return ref;
  }, []);

  return { spans, heights, els, refOf, measure };
}

const NO_COMMENTS: readonly ReviewComment[] = [];
/** The cards on each side of the view that stand as themselves, drawn or as placeholders. */
const STANDING_AROUND = 150;
/**
 * A change of this many shown files or fewer has every card stand as a region; in a larger one the
 * far cards fold. Each standing card costs WebKitGTK its styling and layout as the view opens: a
 * thousand of them were most of that frame.
 */
const FOLDED_FROM = 1000;

/**
 * A card not drawn yet, or gone back out of view: its path at the height the card takes. There may
 * be thousands: it is as few elements as it can be.
 */
const CardPlaceholder = memo(function CardPlaceholder({
  change,
  viewed,
  heightPx,
  cardRef,
}: {
  change: FileChange;
  viewed: boolean;
  heightPx: number;
  cardRef: Ref<HTMLElement>;
}) {
  // The path shows as the header's place would, drawn by the style from the region's name: one
  // element, as each costs WebKitGTK its styling and layout when the view opens.
  return (
    <section
      ref={cardRef}
      aria-label={change.path}
      className={cn(
        "border-b before:block before:h-9 before:truncate before:border-b before:pr-2 before:pl-9 before:font-mono before:text-xs before:leading-9 before:content-[attr(aria-label)]",
        viewed && "opacity-70",
      )}
      style={{ height: heightPx }}
    />
  );
});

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
  const commentsByFile = useCommentsByFile(comments);
  // A file with comments, or with a comment being written, stays when the scope narrows under it.
  const { scope, shown, hidden } = useMemo(
    () => scopeFiles(changes, chosenScope, turnPaths, new Set([...commentsByFile.keys(), ...written])),
    [changes, chosenScope, turnPaths, commentsByFile, written],
  );
  const order = useMemo(() => shown.map((c) => c.path), [shown]);
  const isOpen = (path: string) => openByHand[path] ?? !viewed.has(path);

  const scroller = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const byPath = useMemo(() => new Map(shown.map((c) => [c.path, c])), [shown]);
  const { spans, heights, els: cards, refOf, measure } = useCardWatch(scroller, list, order, (p) =>
    estimatedCardPx(byPath.get(p)!, isOpen(p)),
  );
  const near = useMemo(() => new Set(order.slice(spans.near.from, spans.near.to)), [order, spans.near]);
  const viewIndex =
    spans.view.to > spans.view.from && spans.view.from < order.length
      ? spans.view.from
      : Math.max(0, focusedFile === null ? 0 : order.indexOf(focusedFile));

  // The card holding the keyboard stays drawn, and so do those whose comment box holds text.
  const [keyboardCard, setKeyboardCard] = useState<string | null>(null);
  const pinned = useMemo(
    () => new Set([...(focusedFile === null ? [] : [focusedFile]), ...written, ...(keyboardCard === null ? [] : [keyboardCard])]),
    [focusedFile, written, keyboardCard],
  );
  const lastDrawn = useRef<ReadonlySet<string>>(new Set());
  const lines = useMemo(() => new Map(shown.map((c) => [c.path, c.insertions + c.deletions])), [shown]);
  const index = useMemo(() => indexOf(order), [order]);
  const drawn = useMemo(() => {
    const next = cardsToDraw({ order, index, near, viewIndex, drawn: lastDrawn.current, pinned, lines: (p) => lines.get(p) ?? 0 });
    return sameSet(next, lastDrawn.current) ? lastDrawn.current : next;
  }, [order, index, near, viewIndex, pinned, lines]);
  lastDrawn.current = drawn;

  const signature = useMemo(() => changesSignature(changes), [changes]);
  const state = `${workspaceId}\n${signature}\n${diffNonce}`;
  const allPaths = useMemo(() => changes.map((c) => c.path), [changes]);
  const ask = (book: Book, flying: number) =>
    diffsToLoad({ order, index, focused: focusedFile, near, viewIndex, open: isOpen, done: book.done, inFlight: book.inFlight, flying });

  const lastFocus = useRef("");
  const focusedShown = focusedFile !== null && shown.some((c) => c.path === focusedFile);
  const [focusedArrived, setFocusedArrived] = useState(false);

  // Scrolls to the chosen file once its card stands, and once more when its
  // diff has arrived; never again after that, so the user's own scrolling is
  // left alone.
  useLayoutEffect(() => {
    if (!focusedFile || !focusedShown) return;
    const key = `${focusedFile}\n${focusedArrived}`;
    const card = cards.current.get(focusedFile);
    const area = scroller.current;
    if (lastFocus.current === key || !card || !area) return;
    lastFocus.current = key;
    area.scrollTop += card.getBoundingClientRect().top - area.getBoundingClientRect().top;
  }, [focusedFile, focusedShown, focusedArrived, cards]);

  // After the scroll to the chosen file, so that the cards at the top are not taken for the view first.
  useLayoutEffect(() => measure.current());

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

  const cardOf = (change: FileChange) => {
    const path = change.path;
    const isViewed = viewed.has(path);
    const open = isOpen(path);
    if (!drawn.has(path))
      return (
        <CardPlaceholder
          key={path}
          cardRef={refOf(path, false)}
          change={change}
          viewed={isViewed}
          heightPx={heights.current.get(path) ?? estimatedCardPx(change, open)}
        />
      );
    return (
      <CardWithText
        key={path}
        cardRef={refOf(path, true)}
        change={change}
        estimatedPx={estimatedCardPx(change, open)}
        layout={layout}
        open={open}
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
  };
  // Far from the view, runs of cards not drawn fold into gaps of their heights.
  const standing = standingSpan(viewIndex, STANDING_AROUND, shown.length, FOLDED_FROM);
  const standingCards: ReactNode[] = [];
  let gap: { from: number; px: number } | null = null;
  const closeGap = () => {
    if (gap) standingCards.push(<div key={`gap ${gap.from}`} aria-hidden style={{ height: gap.px }} />);
    gap = null;
  };
  shown.forEach((change, i) => {
    if ((i < standing.from || i >= standing.to) && !drawn.has(change.path)) {
      gap ??= { from: i, px: 0 };
      gap.px += heights.current.get(change.path) ?? estimatedCardPx(change, isOpen(change.path));
      return;
    }
    closeGap();
    standingCards.push(cardOf(change));
  });
  closeGap();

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
      <div
        ref={scroller}
        className="min-h-0 flex-1 overflow-y-auto [overflow-anchor:none]"
        onFocus={(e) => setKeyboardCard((e.target as HTMLElement).closest("section")?.getAttribute("aria-label") ?? null)}
      >
        {scope === "turn" && <HiddenFilesButton hidden={hidden} onShowAll={() => onScopeChange("all")} />}
        <div ref={list}>
          <DiffTexts workspaceId={workspaceId} state={state} ask={ask} kept={allPaths} watched={focusedFile} onWatched={setFocusedArrived}>
            {standingCards}
          </DiffTexts>
        </div>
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
