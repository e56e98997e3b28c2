// The unified and side-by-side drawings of a file's hunks. Without a review
// (the transcript's edit diffs) they are plain text; with one every
// commentable line opens a comment composer under its row.
//
// Rows stand in runs, each drawn from markup (diff-rows.ts). A run draws anew
// only when a comment or the composer is on one of its lines, and then its
// rows' markup is unchanged but where a thread now stands; runs far from the
// view skip layout and paint until the page is idle (settle-runs.ts). A long
// diff's runs stand as their bare text until they come near the view
// (near-runs.ts). The drawing listens once for every row's click and keys, and
// keeps the one Tab stop of its lines.
import "./diff-layout.css";

import {
  memo,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type FocusEvent,
  type KeyboardEvent,
  type MouseEvent,
  type ReactNode,
  type RefObject,
} from "react";

import { cn } from "@/lib/cn";

import { anchorOf, pairSplitRows, parseUnifiedDiff, type Anchor, type DiffHunk } from "./diff-parse";
import { anchorKey, gutterWidth, LINE_BUTTON, lineButtonAt, rowHtml, splitPlaces, type RowLook, type RowModel } from "./diff-rows";
import type { ReviewComment } from "./review-message";
import { firstSliceEnd, nextSliceRows, sliceEnd, UNTIMED_ROWS } from "./draw-slices";
import { TEXT_RUNS_FROM_ROWS, useNearRuns } from "./near-runs";
import { useSettledRuns } from "./settle-runs";

export { anchorKey, lineButtonAt };

export type DiffLayout = "unified" | "split";

/** A commentable place: its anchor and the text the comment quotes. */
export interface CommentTarget {
  anchor: Anchor;
  lineText: string;
}

/** The thread under a row: its commentable places (left first), their comments, and the open composer's place. */
export interface ThreadSpot {
  targets: CommentTarget[];
  comments: readonly ReviewComment[];
  composer: CommentTarget | null;
}

export interface DiffReviewRows {
  /** This file's comments in their order. */
  all: readonly ReviewComment[];
  /** This file's comments by anchor key. */
  comments: ReadonlyMap<string, readonly ReviewComment[]>;
  /** Where the composer is open, if it is. */
  composer: CommentTarget | null;
  onPick: (target: CommentTarget) => void;
  /** Draws the thread under a row. */
  thread: (spot: ThreadSpot) => ReactNode;
}

const NONE: readonly ReviewComment[] = [];
// Rows per run: few enough that a run coming into view, or drawn anew, is
// cheap; many enough that the browser has few boxes to watch.
const ROWS_PER_RUN = 50;
// The height of a one-line row (12 px text at a line height of 1.5): what a run not drawn yet is
// taken to hold a row at, until the drawing has measured its own first rows (long lines wrap).
const ROW_PX = 18;
/** The runs a measured height is taken from hold at least this many rows, where the file has them. */
const MEASURED_ROWS = 20;

// Selecting text to copy it must not open a composer when the mouse comes up.
const selecting = () => (window.getSelection()?.toString() ?? "") !== "";

function HunkHeader({ header }: { header: string }) {
  return <div className="bg-muted px-2 py-0.5 whitespace-pre-wrap wrap-anywhere text-info select-text">{header}</div>;
}

type Item = { kind: "header"; key: string; header: string } | { kind: "run"; key: string; rows: RowModel[] };

/** A commentable place: what a comment on it quotes, and the run it stands in. */
interface Place {
  target: CommentTarget;
  run: string;
}

/** The hunks cut into header rows and runs. */
function layOut(hunks: DiffHunk[], layout: DiffLayout) {
  const items: Item[] = [];
  let last = 0;
  hunks.forEach((hunk, h) => {
    items.push({ kind: "header", key: `${h}`, header: hunk.header });
    for (const line of hunk.lines) last = Math.max(last, line.oldNo ?? 0, line.newNo ?? 0);
    const rows: RowModel[] = layout === "split" ? pairSplitRows(hunk).map((split) => ({ split })) : hunk.lines.map((line) => ({ line }));
    for (let start = 0; start < rows.length; start += ROWS_PER_RUN)
      items.push({ kind: "run", key: `${h}:${start}`, rows: rows.slice(start, start + ROWS_PER_RUN) });
  });
  const rows = items.reduce((n, item) => n + (item.kind === "run" ? item.rows.length : 0), 0);
  // Numbers as wide as the largest, and at least four digits, so that most files' rows line up alike.
  return { items, rows, digits: Math.max(4, String(last).length) };
}

/** What a bare run holds of a row: its line, or a split row's two (a context line once). */
function rowText(row: RowModel): string {
  if (row.line) return row.line.text;
  const { left, right } = row.split;
  if (left && right && left.type === "context") return right.text;
  return [left?.text, right?.text].filter((text) => text !== undefined).join("\n");
}

/** A row's commentable lines, left first. */
const rowLines = (row: RowModel) => (row.split ? splitPlaces(row.split).filter((line) => line !== null) : [row.line]);
const rowPlaces = (row: RowModel) => rowLines(row).map((line) => anchorKey(anchorOf(line)));

/**
 * Every commentable place of the items, made when first asked for (a click, a comment, the
 * keyboard on a line) rather than with the drawing: for a long file that is a good part of the
 * time before its first rows show.
 */
function placesOf(items: readonly Item[]): () => ReadonlyMap<string, Place> {
  let places: Map<string, Place> | null = null;
  return () => {
    if (places) return places;
    places = new Map();
    for (const item of items) {
      if (item.kind !== "run") continue;
      for (const row of item.rows)
        for (const line of rowLines(row)) {
          const anchor = anchorOf(line);
          places.set(anchorKey(anchor), { target: { anchor, lineText: line.text }, run: item.key });
        }
    }
    return places;
  };
}

/** The comments of a row's places; a split row with comments on both halves lists them in the file's order. */
function rowComments(review: DiffReviewRows, places: string[]): readonly ReviewComment[] {
  const commented = places.filter((key) => review.comments.has(key));
  if (commented.length === 0) return NONE;
  if (commented.length === 1) return review.comments.get(commented[0])!;
  return review.all.filter((c) => places.includes(anchorKey(c)));
}

/**
 * A run of rows; before it is first drawn its height is guessed from its row
 * count. `review` is null for a run with no comment and no composer on it, so
 * such a run never draws again.
 */
const Run = memo(function Run({
  runKey,
  rows,
  look,
  review,
  places,
  rowPx,
  bare,
  settled,
}: {
  runKey: string;
  rows: RowModel[];
  look: RowLook;
  review: DiffReviewRows | null;
  places: () => ReadonlyMap<string, Place>;
  /** The height a row is taken to have until the run is first drawn. */
  rowPx: number;
  /** The run stands as its lines' text, far from the view. */
  bare: boolean;
  /**
   * Laid out from the start: a run drawn as rows where the view reached it, which WebKitGTK would
   * otherwise paint blank for a frame before it finds the run in view.
   */
  settled: boolean;
}) {
  const size = { containIntrinsicBlockSize: `auto ${Math.round(rows.length * rowPx)}px` };
  if (bare)
    return (
      <div className="diff-run diff-bare" data-run={runKey} style={size}>
        {rows.map(rowText).join("\n")}
      </div>
    );
  const pieces: ReactNode[] = [];
  let html = "";
  let from = 0;
  rows.forEach((row, i) => {
    const keys = review ? rowPlaces(row) : [];
    const comments = review ? rowComments(review, keys) : NONE;
    const composing = review?.composer && keys.includes(anchorKey(review.composer.anchor)) ? review.composer : null;
    html += rowHtml(row, look, comments.length > 0);
    if (!review || (comments.length === 0 && !composing)) return;
    // React keeps a piece whose markup is unchanged as it is: opening a composer redraws no row.
    pieces.push(<div key={from} className="contents" dangerouslySetInnerHTML={{ __html: html }} />);
    pieces.push(
      <div key={`t${i}`} className="contents">
        {review.thread({ targets: keys.map((p) => places().get(p)!.target), comments, composer: composing })}
      </div>,
    );
    html = "";
    from = i + 1;
  });
  if (html !== "") pieces.push(<div key={from} className="contents" dangerouslySetInnerHTML={{ __html: html }} />);
  return (
    <div className="diff-run" data-run={runKey} data-settled={settled ? "" : undefined} style={size}>
      {pieces}
    </div>
  );
});

const HEADER_ROW_PX = 22;
const itemRows = (items: readonly Item[]) => items.map((i) => (i.kind === "run" ? i.rows.length : 1));
/** The height the items from `from` on are expected to take. */
const restPx = (items: readonly Item[], from: number, rowPx: number) =>
  items.slice(from).reduce((px, i) => px + (i.kind === "run" ? i.rows.length * rowPx : HEADER_ROW_PX), 0);

/**
 * The height of a row as the drawing's first runs have it, where lines wrap at the panel's width;
 * ROW_PX until they are drawn. Measured once per drawing of the items: the runs not drawn yet then
 * stand near their true height, so the scrollbar is nearly true and what comes into view as the
 * person scrolls moves little when it is drawn.
 */
function useRowPx(root: RefObject<HTMLElement | null>, items: readonly Item[]): number {
  const [measured, setMeasured] = useState<{ items: readonly Item[]; px: number } | null>(null);
  const rowsOf = useMemo(() => new Map(items.flatMap((item) => (item.kind === "run" ? [[item.key, item.rows.length] as const] : []))), [items]);
  useLayoutEffect(() => {
    const el = root.current;
    if (!el || measured?.items === items) return;
    let rows = 0;
    let px = 0;
    for (const run of el.querySelectorAll<HTMLElement>(".diff-run:not(.diff-bare)")) {
      if (rows >= MEASURED_ROWS) break;
      const height = run.getBoundingClientRect().height;
      // A card not shown (a hidden panel) measures nothing.
      if (height === 0) return;
      rows += rowsOf.get(run.dataset.run ?? "") ?? 0;
      px += height;
    }
    if (rows > 0) setMeasured({ items, px: Math.max(ROW_PX, px / rows) });
  });
  return measured?.items === items ? measured.px : ROW_PX;
}

/** Runs `work` just after the next frame is drawn, so that it has the time up to the one after. */
function afterFrame(work: () => void): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const frame = requestAnimationFrame(() => (timer = setTimeout(work, 0)));
  return () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
}

/**
 * How many of the items are drawn: the first screen's at once, then a slice after each frame,
 * sized by what the last one cost, until all are (draw-slices.ts); where most stand as bare
 * text, the rest all in the second. New items start again.
 */
function useSlices(items: readonly Item[], atOnce: boolean): number {
  const rows = useMemo(() => itemRows(items), [items]);
  const first = () => firstSliceEnd(rows, Math.ceil(window.innerHeight / ROW_PX));
  const [sliced, setSliced] = useState(() => ({ items, end: first() }));
  const end = sliced.items === items ? sliced.end : first();
  // When the last slice was asked for: the time until the frame after it is what the slice cost.
  const pace = useRef({ rows: UNTIMED_ROWS, asked: 0 });

  useEffect(() => {
    if (end >= items.length) return;
    return afterFrame(() => {
      const p = pace.current;
      const now = performance.now();
      if (p.asked !== 0) p.rows = nextSliceRows(p.rows, now - p.asked);
      p.asked = now;
      setSliced({ items, end: atOnce ? items.length : sliceEnd(rows, end, p.rows) });
    });
  }, [items, rows, end, atOnce]);

  return end;
}

/**
 * The runs drawn as rows from the start where runs stand as text: those of the file's first
 * screen, where the view opens on it, and its last, which End goes to.
 */
function openingRuns(items: readonly Item[]): string[] {
  const runs = items.filter((item) => item.kind === "run");
  const out: string[] = [];
  for (let i = 0, rows = 0; i < runs.length && rows < window.innerHeight / ROW_PX; i++) {
    out.push(runs[i]!.key);
    rows += runs[i]!.rows.length;
  }
  if (runs.length > 0) out.push(runs.at(-1)!.key);
  return out;
}

/**
 * The lines of a card take one Tab stop: the arrow keys move along them, Home
 * and End go to the first and the last.
 */
function moveAlongLines(e: KeyboardEvent<HTMLDivElement>, from: HTMLElement) {
  const step = { ArrowDown: 1, ArrowUp: -1, Home: -Infinity, End: Infinity }[e.key];
  if (step === undefined) return;
  e.preventDefault();
  const buttons = [...e.currentTarget.querySelectorAll<HTMLElement>(LINE_BUTTON)];
  const next = Number.isFinite(step) ? buttons[buttons.indexOf(from) + step] : step < 0 ? buttons[0] : buttons.at(-1);
  next?.focus();
}

export function DiffHunks({
  hunks,
  layout = "unified",
  review,
  className,
}: {
  hunks: DiffHunk[];
  layout?: DiffLayout;
  review?: DiffReviewRows;
  className?: string;
}) {
  const { items, rows, digits } = useMemo(() => layOut(hunks, layout), [hunks, layout]);
  const places = useMemo(() => placesOf(items), [items]);
  const commentable = review !== undefined;
  const look = useMemo<RowLook>(() => ({ commentable, digits }), [commentable, digits]);
  const root = useRef<HTMLDivElement>(null);
  const bareRuns = rows > TEXT_RUNS_FROM_ROWS;
  const near = useNearRuns(root, items, useMemo(() => openingRuns(items), [items]), bareRuns);
  const end = useSlices(items, bareRuns);
  const complete = end >= items.length;
  const rowPx = useRowPx(root, items);
  useSettledRuns(root, complete ? items : null);
  const [chosenStop, setChosenStop] = useState<string | null>(null);
  // The line that had the keyboard, to give it back when its run is drawn anew under it.
  const focusedLine = useRef<string | null>(null);

  // Only the runs with a comment or the composer on them draw anew.
  const touched = new Set<string>();
  if (review)
    for (const key of [...review.comments.keys(), ...(review.composer ? [anchorKey(review.composer.anchor)] : [])]) {
      const run = places().get(key)?.run;
      if (run !== undefined) touched.add(run);
    }

  const isBare = (key: string) => near !== null && !near.has(key) && !touched.has(key);

  // The agent may have changed the file under an open composer: it then stands below the hunks, never lost.
  const stray = review?.composer && !places().has(anchorKey(review.composer.anchor)) ? review.composer : null;

  // The Tab stop stays on the line last focused while it stands, else the first line takes it. It
  // is set on the markup after each drawing, since a run drawn anew brings its buttons back at -1;
  // the page is searched only when the stop has to move.
  const stop = useRef<HTMLElement | null>(null);
  useLayoutEffect(() => {
    const el = root.current;
    if (!el || !review) return;
    const wanted = chosenStop !== null && places().has(chosenStop) ? chosenStop : null;
    let want = stop.current;
    const placeOf = (button: HTMLElement | null) => button?.parentElement?.dataset.place ?? null;
    if (!want?.isConnected || want.tabIndex !== 0 || (wanted !== null && placeOf(want) !== wanted)) {
      const active = document.activeElement as HTMLElement | null;
      want =
        (wanted !== null && active?.matches(LINE_BUTTON) && placeOf(active) === wanted ? active : null) ??
        (wanted !== null ? el.querySelector<HTMLElement>(lineButtonAt(wanted)) : null) ??
        el.querySelector<HTMLElement>(LINE_BUTTON);
    }
    if (stop.current && stop.current !== want) stop.current.tabIndex = -1;
    if (want) want.tabIndex = 0;
    stop.current = want;
    const lost = document.activeElement === null || document.activeElement === document.body;
    if (lost && focusedLine.current !== null)
      el.querySelector<HTMLElement>(lineButtonAt(focusedLine.current))?.focus({ preventScroll: true });
  });

  const pickAt = (target: HTMLElement, root: HTMLElement) => {
    const place = target.closest<HTMLElement>("[data-place]");
    const picked = place && root.contains(place) ? places().get(place.dataset.place!) : undefined;
    if (picked) review?.onPick(picked.target);
  };
  const onClick = (e: MouseEvent<HTMLDivElement>) => {
    const target = e.target as HTMLElement;
    if (target.matches(LINE_BUTTON) || !selecting()) pickAt(target, e.currentTarget);
  };
  // A line button's own keys: Enter and Space open the composer on its line.
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const target = e.target as HTMLElement;
    if (!target.matches(LINE_BUTTON)) return;
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      pickAt(target, e.currentTarget);
    } else moveAlongLines(e, target);
  };
  const onFocus = (e: FocusEvent<HTMLDivElement>) => {
    const target = e.target as HTMLElement;
    const key = target.matches(LINE_BUTTON) ? (target.parentElement?.dataset.place ?? null) : null;
    focusedLine.current = key;
    if (key) setChosenStop(key);
  };
  const onBlur = (e: FocusEvent<HTMLDivElement>) => {
    // Gone elsewhere on purpose; a line whose markup is replaced under it blurs to nothing.
    if (e.relatedTarget !== null) focusedLine.current = null;
  };

  return (
    <div
      ref={root}
      className={cn("font-mono text-[12px] leading-[1.5]", className)}
      style={{ "--diff-gutter": gutterWidth(layout === "split", digits) } as CSSProperties}
      onClick={review ? onClick : undefined}
      onFocus={review ? onFocus : undefined}
      onBlur={review ? onBlur : undefined}
      onKeyDown={review ? onKeyDown : undefined}
    >
      {(complete ? items : items.slice(0, end)).map((item) =>
        item.kind === "header" ? (
          <HunkHeader key={item.key} header={item.header} />
        ) : (
          <Run
            // A bare run and its rows are elements apart: one laid out for good is never taken for the other.
            key={`${isBare(item.key) ? "b" : "r"}${item.key}`}
            runKey={item.key}
            bare={isBare(item.key)}
            settled={near !== null}
            rows={item.rows}
            look={look}
            review={review && touched.has(item.key) ? review : null}
            places={places}
            rowPx={rowPx}
          />
        ),
      )}
      {!complete && <div aria-hidden style={{ height: restPx(items, end, rowPx) }} />}
      {stray && (
        <div className="font-sans">
          <p className="px-3 pt-2 text-[11px] text-muted-foreground">Line {stray.anchor.line} is no longer in this diff</p>
          {review!.thread({ targets: [stray], comments: NONE, composer: stray })}
        </div>
      )}
    </div>
  );
}

/** A diff text in the unified layout, without comments; the chat transcript draws edits with it. */
export function UnifiedDiff({ text, className }: { text: string; className?: string }) {
  const hunks = useMemo(() => parseUnifiedDiff(text), [text]);
  return <DiffHunks hunks={hunks} className={className} />;
}
