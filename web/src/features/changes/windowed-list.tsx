// A list of thousands of same-height rows with only those in and near the view
// in the page: the changes of a large checkout or a deleted folder list
// thousands of files, and drawn in full each row's buttons and tooltips held
// the page for seconds on every keystroke of the filter. The list keeps its
// whole height (the scrollbar tells where one is), each row says its place in
// the whole to a screen reader, the row holding the keyboard stays drawn, and
// the arrow keys move along all the rows, bringing the next one into view.
import { useCallback, useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type KeyboardEvent, type ReactNode } from "react";

import { cn } from "@/lib/cn";

/** Rows drawn beyond each edge of the view, so that a scroll shows drawn rows before the next drawing. */
const OVERSCAN = 12;
/** The rows drawn before the list has been measured. */
const FIRST_ROWS = 60;
/** The row element the arrow keys move between, one per row. */
const MAIN = "[data-row-main]";

/** The rows to draw: those in the view and OVERSCAN beyond it, within the list. */
export function rowsInView(scrolled: number, viewPx: number, rowPx: number, count: number): { first: number; last: number } {
  const first = Math.max(0, Math.floor(scrolled / rowPx) - OVERSCAN);
  const last = Math.min(count - 1, Math.ceil((scrolled + viewPx) / rowPx) + OVERSCAN);
  return { first, last };
}

export interface WindowedListProps {
  label: string;
  count: number;
  rowPx: number;
  /** Row i, an `li` carrying `style` and `aria-posinset`/`aria-setsize`, with one element marked `data-row-main`. */
  row: (index: number, style: CSSProperties) => ReactNode;
  className?: string;
}

/** Where the list stands in its scroll area: how far it is scrolled past the list's top, and the area's height. */
interface Geometry {
  scrolled: number;
  viewPx: number;
}

export function WindowedList({ label, count, rowPx, row, className }: WindowedListProps) {
  const list = useRef<HTMLUListElement>(null);
  // The rows follow from the geometry and the count alone, so that a new count (a filter's keystroke)
  // draws its rows in the same pass, with no layout read in between: reading the geometry then cost
  // WebKitGTK a layout of the whole list on every key.
  const [geometry, setGeometry] = useState<Geometry>({ scrolled: 0, viewPx: (FIRST_ROWS - OVERSCAN - 1) * rowPx });
  // A count that shortens the list under a view scrolled far down: the browser moves the view up
  // to the list's end before the next frame, and its end is drawn in the meantime.
  const range = rowsInView(Math.min(geometry.scrolled, Math.max(0, count * rowPx - geometry.viewPx)), geometry.viewPx, rowPx, count);
  const [held, setHeld] = useState<number | null>(null);
  const toFocus = useRef<number | null>(null);
  const counted = useRef({ count, rowPx });
  counted.current = { count, rowPx };

  // Read on scrolling and resizing only, when the layout is fresh anyway; the geometry is kept
  // only when it draws other rows.
  const measure = useCallback(() => {
    const el = list.current;
    const area = el?.parentElement;
    if (!el || !area) return;
    const next = { scrolled: area.getBoundingClientRect().top - el.getBoundingClientRect().top, viewPx: area.clientHeight };
    const { count, rowPx } = counted.current;
    setGeometry((g) => {
      const before = rowsInView(g.scrolled, g.viewPx, rowPx, count);
      const after = rowsInView(next.scrolled, next.viewPx, rowPx, count);
      return before.first === after.first && before.last === after.last ? g : next;
    });
  }, []);

  useLayoutEffect(() => {
    const area = list.current?.parentElement;
    if (!area) return;
    area.addEventListener("scroll", measure, { passive: true });
    // Its first report measures the list as it is first drawn.
    const resized = new ResizeObserver(measure);
    resized.observe(area);
    return () => {
      area.removeEventListener("scroll", measure);
      resized.disconnect();
    };
  }, [measure]);

  // A row asked for by the keys gets the keyboard once it is drawn.
  useLayoutEffect(() => {
    if (toFocus.current === null) return;
    const el = list.current?.querySelector<HTMLElement>(`[aria-posinset="${toFocus.current + 1}"] ${MAIN}`);
    if (!el) return;
    toFocus.current = null;
    el.focus({ preventScroll: true });
  });

  const onKeyDown = (e: KeyboardEvent<HTMLUListElement>) => {
    const target = e.target as HTMLElement;
    if (!target.matches(MAIN)) return;
    const at = Number(target.closest("li")?.getAttribute("aria-posinset") ?? 0) - 1;
    const step = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: count - 1 }[e.key];
    if (step === undefined || at < 0) return;
    e.preventDefault();
    const next = Math.max(0, Math.min(count - 1, step));
    const area = list.current?.parentElement;
    if (area && list.current) {
      // Scrolled just enough that the row stands in the view.
      const top = list.current.getBoundingClientRect().top - area.getBoundingClientRect().top + area.scrollTop + next * rowPx;
      if (top < area.scrollTop) area.scrollTop = top;
      else if (top + rowPx > area.scrollTop + area.clientHeight) area.scrollTop = top + rowPx - area.clientHeight;
    }
    toFocus.current = next;
    setHeld(next);
    measure();
  };

  const shown: number[] = [];
  if (held !== null && held < count && (held < range.first || held > range.last)) shown.push(held);
  for (let i = range.first; i <= range.last; i++) shown.push(i);
  const styles = useRowStyles(rowPx);

  return (
    <ul
      ref={list}
      aria-label={label}
      className={cn("relative", className)}
      style={{ height: count * rowPx }}
      onKeyDown={onKeyDown}
      onFocus={(e) => {
        const at = Number((e.target as HTMLElement).closest("li")?.getAttribute("aria-posinset") ?? 0) - 1;
        if (at >= 0) setHeld(at);
      }}
    >
      {shown.map((i) => row(i, styles(i)))}
    </ul>
  );
}

/** Row i's place, the same object for the same row while the row height holds, so that a memoised row skips its redraw. */
function useRowStyles(rowPx: number): (index: number) => CSSProperties {
  return useMemo(() => {
    const made = new Map<number, CSSProperties>();
    return (i: number) => {
      let style = made.get(i);
      if (!style) {
        style = { position: "absolute", top: i * rowPx, left: 0, right: 0 };
        made.set(i, style);
      }
      return style;
    };
  }, [rowPx]);
}
