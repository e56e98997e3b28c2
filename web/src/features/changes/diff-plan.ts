// Which cards of the diff view are asked for and drawn. A change can hold
// thousands of files and tens of megabytes of diff: asked for and drawn all at
// once they froze the core's other commands and grew the page past what the
// renderer survives. So the view asks for the diffs the person can see (the
// chosen file first, then the others near the view, nearest first), a few at a
// time, and draws in full the cards near the view; every other card stands as a
// placeholder of its expected height, so the scrollbar and the list of regions
// stay whole.
import type { FileChange } from "@/core/types";

/** Diff requests in flight at once: enough to keep the core busy, few enough to leave it room for other commands. */
export const MOST_IN_FLIGHT = 4;
/**
 * The lines of the cards kept drawn once out of view; beyond it the farthest go back to their
 * placeholders (keeping their drawn height). Cards near the view are drawn whatever their size.
 */
export const KEPT_LINES = 30_000;

/** The card header's height, and a diff row's (12 px text at a line height of 1.5). */
export const HEADER_PX = 37;
export const ROW_PX = 18;
/** What a diff shows beside its changed lines, guessed: a hunk header and some context per few lines. */
const CONTEXT_SHARE = 0.25;
const FEWEST_BODY_PX = 28;

/** The height a card is expected to take before it is drawn. */
export function estimatedCardPx(change: FileChange, open: boolean): number {
  if (!open) return HEADER_PX;
  const changed = change.insertions + change.deletions;
  return HEADER_PX + Math.max(FEWEST_BODY_PX, Math.round(changed * (1 + CONTEXT_SHARE)) * ROW_PX);
}

/** Each path's place in `order`. */
export const indexOf = (order: readonly string[]): ReadonlyMap<string, number> => new Map(order.map((p, i) => [p, i]));

export interface LoadInput {
  /** The shown files' paths, in their order. */
  order: readonly string[];
  /** indexOf(order), when the caller keeps one: with thousands of files it is worth making once. */
  index?: ReadonlyMap<string, number>;
  /** The file the view was opened on, asked for before any other. */
  focused: string | null;
  /** The cards near the view. */
  near: ReadonlySet<string>;
  /** The index of the first card in view. */
  viewIndex: number;
  /** Whether a card shows its lines (a closed card needs no diff). */
  open: (path: string) => boolean;
  /** Answered (or failed) for the current state of the changes. */
  done: ReadonlySet<string>;
  /** Asked for in the current state and not answered yet. */
  inFlight: ReadonlySet<string>;
  /** Requests in flight in all, an earlier state's included. */
  flying: number;
}

/** The paths nearest the view first; below the view before above it at the same distance. */
function byDistance(paths: Iterable<string>, index: ReadonlyMap<string, number>, viewIndex: number): string[] {
  const distance = (p: string) => {
    const i = index.get(p) ?? Infinity;
    return i >= viewIndex ? 2 * (i - viewIndex) : 2 * (viewIndex - i) + 1;
  };
  return [...paths].sort((a, b) => distance(a) - distance(b));
}

/** The diffs to ask for now, in the order to ask for them, keeping at most MOST_IN_FLIGHT in flight. */
export function diffsToLoad(input: LoadInput): string[] {
  const room = MOST_IN_FLIGHT - input.flying;
  if (room <= 0) return [];
  const index = input.index ?? indexOf(input.order);
  const wanted = byDistance(
    [...input.near].filter((p) => index.has(p)),
    index,
    input.viewIndex,
  );
  if (input.focused !== null && index.has(input.focused)) wanted.unshift(input.focused);
  const out: string[] = [];
  for (const p of wanted) {
    if (out.length === room) break;
    if (input.done.has(p) || input.inFlight.has(p) || out.includes(p) || !input.open(p)) continue;
    out.push(p);
  }
  return out;
}

export interface DrawInput {
  order: readonly string[];
  index?: ReadonlyMap<string, number>;
  near: ReadonlySet<string>;
  viewIndex: number;
  /** Drawn before this change of the view. */
  drawn: ReadonlySet<string>;
  /** Cards that stay drawn wherever they stand (the chosen file, one holding the keyboard). */
  pinned: ReadonlySet<string>;
  /** A card's lines, as its counts tell. */
  lines: (path: string) => number;
}

/**
 * The cards drawn in full: those near the view and the pinned ones, and as many of those drawn
 * before as KEPT_LINES holds, the nearest kept first (so scrolling back a little finds them drawn).
 */
export function cardsToDraw(input: DrawInput): Set<string> {
  const index = input.index ?? indexOf(input.order);
  const out = new Set<string>();
  for (const p of [...input.near, ...input.pinned]) if (index.has(p)) out.add(p);
  let kept = 0;
  for (const p of byDistance(
    [...input.drawn].filter((p) => index.has(p) && !out.has(p)),
    index,
    input.viewIndex,
  )) {
    kept += input.lines(p);
    if (kept > KEPT_LINES) break;
    out.add(p);
  }
  return out;
}

/** Two sets hold the same paths. */
export function sameSet(a: ReadonlySet<string>, b: ReadonlySet<string>): boolean {
  if (a.size !== b.size) return false;
  for (const x of a) if (!b.has(x)) return false;
  return true;
}
