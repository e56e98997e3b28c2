// A long diff comes into the page in slices: the first screen of rows at once,
// the rest a slice after each frame, each slice as large as the time a frame
// leaves for it holds. Drawn all at once, a file of 10,000 lines held
// WebKitGTK's frames for seconds; in slices the person reads, scrolls and
// comments while the rest comes in.

/**
 * The end of the first slice, drawn at once: items enough to fill a view `viewRows` rows tall (the
 * window's height in rows of one line, which no view in it exceeds). More costs the first screen
 * in WebKitGTK about a fifth of a millisecond a row in styling and layout before it shows.
 */
export function firstSliceEnd(itemRows: readonly number[], viewRows: number): number {
  let end = 0;
  let taken = 0;
  while (end < itemRows.length && taken < viewRows) taken += itemRows[end++]!;
  return end;
}
/** The rows of the slice after the first, before any slice has been timed. */
export const UNTIMED_ROWS = 120;
/**
 * What a slice may cost, from its start to the next frame drawn (the script, then the browser's
 * styling, layout and painting of it): well under the 100 ms beyond which a person feels a page
 * stop, so that the rest of a long file comes in a few seconds at most.
 */
export const SLICE_TARGET_MS = 40;
/**
 * A slice costs WebKitGTK a good part of a frame whatever its size (the drawing around it is
 * styled and laid out again): fewer, larger slices bring a long file in sooner than many small ones.
 */
const FEWEST_ROWS = 400;
const MOST_ROWS = 5000;

/**
 * The end of the slice that starts at item `from`: items are taken while their rows stay within
 * `rows`, and always at least one, so that drawing moves on whatever a single item holds.
 */
export function sliceEnd(itemRows: readonly number[], from: number, rows: number): number {
  let end = from;
  let taken = 0;
  while (end < itemRows.length && (end === from || taken + itemRows[end]! <= rows)) taken += itemRows[end++]!;
  return end;
}

/**
 * The rows of the next slice, from the last one's rows and what it cost: scaled to the target,
 * growing at most fourfold at a time (a cheap slice may be cheap by chance) and never below
 * FEWEST_ROWS.
 */
export function nextSliceRows(rows: number, costMs: number): number {
  const scaled = costMs <= 0 ? rows * 4 : (rows * SLICE_TARGET_MS) / costMs;
  return Math.round(Math.min(MOST_ROWS, rows * 4, Math.max(FEWEST_ROWS, scaled)));
}
