// Which runs of a long diff are drawn as rows. Every line of a diff stays in the page, so that
// searching it finds any line; but as rows (an element or three a line, their gutters, tints and
// buttons) a file of 37,000 lines held the page for seconds as it came in, hundreds of megabytes
// of memory, and long frames as the view went. So a long diff's runs stand as their bare text
// (one element and one text a run, which the browser neither lays out nor paints while it is far
// from view) until they come near the view, and are drawn as rows from then on: those a few
// windows around the view in the page's idle time, and any that the view reaches before that in
// the scroll's own event, so that they are rows in the frame that first shows them.
import { flushSync } from "react-dom";
import { useLayoutEffect, useMemo, useRef, useState, type RefObject } from "react";

import { whenIdle } from "./settle-runs";

/** A diff of more rows than this has its runs stand as text until they come near the view. */
export const TEXT_RUNS_FROM_ROWS = 3000;
/** How far above and below the window a run is drawn as rows in idle time, in windows. */
export const NEAR_WINDOWS = 2;
/** How far above and below the window a run is drawn as rows at once as the view scrolls, in windows. */
const REACHED_WINDOWS = 0.5;

/**
 * The children of `root` (in order, so their tops grow with their index) that cross the band
 * from `top` to `bottom`, in the window's coordinates; found by halving, as there may be
 * thousands.
 */
export function childrenInBand(root: HTMLElement, top: number, bottom: number): Element[] {
  const children = root.children;
  let lo = 0;
  let hi = children.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (children[mid]!.getBoundingClientRect().bottom <= top) lo = mid + 1;
    else hi = mid;
  }
  const out: Element[] = [];
  for (let i = lo; i < children.length; i++) {
    const child = children[i]!;
    if (child.getBoundingClientRect().top >= bottom) break;
    out.push(child);
  }
  return out;
}

/**
 * The keys of the runs under `root` (each run a child carrying `data-run`) that have come near
 * the view since `items` were laid out: they stay rows once they are. `first` are near from the
 * start (the file's first screen, where the view opens on it). Off, every run is near.
 */
export function useNearRuns(root: RefObject<HTMLElement | null>, items: unknown, first: readonly string[], on: boolean): ReadonlySet<string> | null {
  const start = useMemo<ReadonlySet<string>>(() => new Set(first), [first]);
  const [near, setNear] = useState({ items, keys: start });
  const current = near.items === items ? near.keys : start;
  const latest = useRef(current);
  latest.current = current;

  // Again after each change, as rows drawn in place of text move the runs below them.
  useLayoutEffect(() => {
    const el = root.current;
    if (!on || !el) return;
    // The runs of the band not drawn as rows yet, at most `most` of them, the nearest the view first.
    const look = (windows: number, sync: boolean, most = Infinity) => {
      const band = windows * window.innerHeight;
      const middle = window.innerHeight / 2;
      const distance = (child: Element) => {
        const r = child.getBoundingClientRect();
        return Math.max(0, r.top - middle, middle - r.bottom);
      };
      const added = childrenInBand(el, -band, window.innerHeight + band)
        .filter((child) => (child as HTMLElement).dataset.run !== undefined && !latest.current.has((child as HTMLElement).dataset.run!))
        .sort((a, b) => distance(a) - distance(b))
        .slice(0, most)
        .map((child) => (child as HTMLElement).dataset.run!);
      if (added.length === 0) return false;
      const next = { items, keys: new Set([...latest.current, ...added]) as ReadonlySet<string> };
      latest.current = next.keys;
      // In a scroll's event, the rows are made before the frame that shows them is drawn.
      if (sync) flushSync(() => setNear(next));
      else setNear(next);
      return true;
    };
    let idle: (() => void) | null = null;
    const soon = () => {
      idle?.();
      // A run at a time, so that an idle period is never overrun by much; the change brings the next.
      idle = whenIdle(() => {
        idle = null;
        look(NEAR_WINDOWS, false, 1);
      });
    };
    look(REACHED_WINDOWS, false);
    soon();
    const scrolled = () => {
      look(REACHED_WINDOWS, true);
      soon();
    };
    window.addEventListener("scroll", scrolled, { capture: true, passive: true });
    window.addEventListener("resize", scrolled, { passive: true });
    return () => {
      idle?.();
      window.removeEventListener("scroll", scrolled, { capture: true });
      window.removeEventListener("resize", scrolled);
    };
  }, [root, items, on, current]);

  return on ? current : null;
}
