// "Change details": every shown file's diff as a card, the review comments on
// them, and the footer that sends those comments to the agent.
import { Columns2Icon, Rows3Icon, SendIcon } from "lucide-react";
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type Ref, type RefObject } from "react";

import { CoreApi } from "@/core/api";
import type { FileChange } from "@/core/types";
import { cn } from "@/lib/cn";
import { groupBy } from "@/lib/group-by";
import { notifyFailure } from "@/lib/notify";
import { Button } from "@/ui/button";
import { Segmented, SegmentedItem } from "@/ui/segmented";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/ui/tooltip";

import type { DiffLayout } from "./diff-layout";
import { cardsToDraw, diffsToLoad, estimatedCardPx, sameSet } from "./diff-plan";
import { counted, FileDiffCard, type NewComment } from "./file-diff-card";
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


const NO_TEXTS: ReadonlyMap<string, string> = new Map();

/** What was asked for in one state of the changes (workspace, list and newest turn). */
interface Book {
  state: string;
  done: Set<string>;
  inFlight: Set<string>;
}

/**
 * The diffs of the files asked for, fetched a few at a time. A new state of
 * the changes asks again for what is near the view, each card showing the text
 * it had until its new one arrives; an answer for an older state, or one that
 * ends after the view closed, is dropped, and a file whose diff fails keeps the
 * text it shows.
 */
function useDiffTexts(workspaceId: string, state: string, ask: (book: Book, flying: number) => string[], kept: readonly string[]) {
  const [texts, setTexts] = useState(NO_TEXTS);
  const [, setAnswers] = useState(0);
  const book = useRef<Book>({ state, done: new Set(), inFlight: new Set() });
  if (book.current.state !== state) book.current = { state, done: new Set(), inFlight: new Set() };
  const flying = useRef(0);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  // The texts of files no longer changed go.
  const keptNow = useRef(kept);
  keptNow.current = kept;
  useEffect(() => {
    const paths = new Set(keptNow.current);
    setTexts((m) => ([...m.keys()].every((p) => paths.has(p)) ? m : new Map([...m].filter(([p]) => paths.has(p)))));
  }, [state]);

  useEffect(() => {
    const b = book.current;
    for (const path of ask(b, flying.current)) {
      b.inFlight.add(path);
      flying.current++;
      const answered = (text: string | null) => {
        flying.current--;
        b.inFlight.delete(path);
        b.done.add(path);
        if (!live.current) return;
        if (text !== null && book.current === b) setTexts((m) => new Map(m).set(path, text));
        // Room for the next request, whichever state it is for.
        setAnswers((n) => n + 1);
      };
      CoreApi.workspaceFileDiff(workspaceId, path).then(
        (text) => answered(typeof text === "string" ? text : ""),
        () => answered(null),
      );
    }
  });

  return { texts, done: book.current.done };
}

/**
 * Which cards stand near the view and which is the first in it, told by the
 * browser as the view scrolls; and each card's last drawn height. A card above
 * the view that changes height (drawn, or its diff arrived) moves the view by
 * as much, so that what the person reads stays put; the browser's own
 * anchoring is off, as WebKitGTK has none and the two must not add up.
 */
function useCardWatch(scroller: RefObject<HTMLDivElement | null>) {
  const [near, setNear] = useState<ReadonlySet<string>>(new Set());
  const [inView, setInView] = useState<ReadonlySet<string>>(new Set());
  const heights = useRef(new Map<string, number>());
  const els = useRef(new Map<string, HTMLElement>());
  const watchers = useRef<{ near: IntersectionObserver; view: IntersectionObserver; size: ResizeObserver } | null>(null);

  useLayoutEffect(() => {
    const root = scroller.current;
    if (!root) return;
    const pathOf = (el: Element) => el.getAttribute("aria-label") ?? "";
    const follow = (set: typeof setNear) => (entries: IntersectionObserverEntry[]) =>
      set((before) => {
        const next = new Set(before);
        for (const e of entries) {
          // A card's element is replaced when it is drawn or goes back to its placeholder: only the standing one counts.
          if (els.current.get(pathOf(e.target)) !== e.target) continue;
          if (e.isIntersecting) next.add(pathOf(e.target));
          else next.delete(pathOf(e.target));
        }
        return sameSet(before, next) ? before : next;
      });
    const nearWatch = new IntersectionObserver(follow(setNear), { root, rootMargin: NEAR_MARGIN });
    const viewWatch = new IntersectionObserver(follow(setInView), { root });
    const size = new ResizeObserver((entries) => {
      const top = root.getBoundingClientRect().top;
      let shift = 0;
      for (const e of entries) {
        const path = pathOf(e.target);
        const now = e.borderBoxSize?.[0]?.blockSize ?? e.target.getBoundingClientRect().height;
        const before = heights.current.get(path);
        heights.current.set(path, now);
        if (before !== undefined && e.target.getBoundingClientRect().bottom <= top + 1) shift += now - before;
      }
      if (shift !== 0) root.scrollTop += shift;
    });
    watchers.current = { near: nearWatch, view: viewWatch, size };
    for (const el of els.current.values()) {
      nearWatch.observe(el);
      viewWatch.observe(el);
      size.observe(el);
    }
    return () => {
      nearWatch.disconnect();
      viewWatch.disconnect();
      size.disconnect();
      watchers.current = null;
    };
  }, [scroller]);

  // One ref callback per path for the life of the view, so that a card's props keep their identity.
  const refs = useRef(new Map<string, (el: HTMLElement | null) => void>());
  const cardRef = useCallback((path: string) => {
    let ref = refs.current.get(path);
    if (!ref) {
      let mine: HTMLElement | null = null;
      ref = (el) => {
        const w = watchers.current;
        if (mine && w) {
          w.near.unobserve(mine);
          w.view.unobserve(mine);
          w.size.unobserve(mine);
        }
        if (mine && els.current.get(path) === mine) els.current.delete(path);
        mine = el;
        if (!el) return;
        els.current.set(path, el);
        if (w) {
          w.near.observe(el);
          w.view.observe(el);
          w.size.observe(el);
        }
      };
      refs.current.set(path, ref);
    }
    return ref;
  }, []);

  return { near, inView, heights, els, cardRef };
}

const NO_COMMENTS: readonly ReviewComment[] = [];
/** How far around the view a card counts as near: a screen above, two below. */
const NEAR_MARGIN = "100% 0px 200% 0px";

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
  return (
    <section ref={cardRef} aria-label={change.path} className={cn("border-b", viewed && "opacity-70")} style={{ height: heightPx }}>
      <div className="h-9 truncate border-b pr-2 pl-9 font-mono text-xs leading-9">{change.path}</div>
    </section>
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
  const { near, inView, heights, els: cards, cardRef } = useCardWatch(scroller);
  const viewIndex = useMemo(() => {
    let first = Infinity;
    order.forEach((p, i) => {
      if (i < first && inView.has(p)) first = i;
    });
    return Number.isFinite(first) ? first : Math.max(0, focusedFile === null ? 0 : order.indexOf(focusedFile));
  }, [order, inView, focusedFile]);

  // The card holding the keyboard stays drawn, and so do those whose comment box holds text.
  const [keyboardCard, setKeyboardCard] = useState<string | null>(null);
  const pinned = useMemo(
    () => new Set([...(focusedFile === null ? [] : [focusedFile]), ...written, ...(keyboardCard === null ? [] : [keyboardCard])]),
    [focusedFile, written, keyboardCard],
  );
  const lastDrawn = useRef<ReadonlySet<string>>(new Set());
  const lines = useMemo(() => new Map(shown.map((c) => [c.path, c.insertions + c.deletions])), [shown]);
  const drawn = useMemo(() => {
    const next = cardsToDraw({ order, near, viewIndex, drawn: lastDrawn.current, pinned, lines: (p) => lines.get(p) ?? 0 });
    return sameSet(next, lastDrawn.current) ? lastDrawn.current : next;
  }, [order, near, viewIndex, pinned, lines]);
  lastDrawn.current = drawn;

  const state = `${workspaceId}\n${changesSignature(changes)}\n${diffNonce}`;
  const allPaths = useMemo(() => changes.map((c) => c.path), [changes]);
  const { texts, done } = useDiffTexts(
    workspaceId,
    state,
    (book, flying) =>
      diffsToLoad({ order, focused: focusedFile, near, viewIndex, open: isOpen, done: book.done, inFlight: book.inFlight, flying }),
    allPaths,
  );

  const lastFocus = useRef("");
  const focusedShown = focusedFile !== null && shown.some((c) => c.path === focusedFile);
  const focusedArrived = focusedFile !== null && texts.has(focusedFile);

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
      <div
        ref={scroller}
        className="min-h-0 flex-1 overflow-y-auto [overflow-anchor:none]"
        onFocus={(e) => setKeyboardCard((e.target as HTMLElement).closest("section")?.getAttribute("aria-label") ?? null)}
      >
        {scope === "turn" && <HiddenFilesButton hidden={hidden} onShowAll={() => onScopeChange("all")} />}
        {shown.map((change) => {
          const path = change.path;
          const isViewed = viewed.has(path);
          const open = isOpen(path);
          if (!drawn.has(path))
            return (
              <CardPlaceholder
                key={path}
                cardRef={cardRef(path)}
                change={change}
                viewed={isViewed}
                heightPx={heights.current.get(path) ?? estimatedCardPx(change, open)}
              />
            );
          return (
            <FileDiffCard
              key={path}
              cardRef={cardRef(path)}
              change={change}
              text={texts.get(path)}
              pending={!done.has(path)}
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
