// Which cards of the diff view stand in or near the view, worked out from the
// cards' heights and the scroll position alone. With thousands of cards, an
// observer per card cost WebKitGTK seconds on every change of the list and
// long frames while scrolling; the heights are known anyway (a placeholder
// takes the height it is given, a drawn card is measured), so a sum and a
// search find the same cards in a fraction of a millisecond.

/** A span of card indexes, `from` included and `to` not. */
export interface IndexSpan {
  from: number;
  to: number;
}

/** Where each card starts, and where the last one ends: `heights.length + 1` offsets. */
export function offsetsOf(heights: readonly number[]): number[] {
  const out = new Array<number>(heights.length + 1);
  out[0] = 0;
  for (let i = 0; i < heights.length; i++) out[i + 1] = out[i] + Math.max(0, heights[i]);
  return out;
}

/** The first index whose card ends below `y`. */
function firstEndingBelow(offsets: readonly number[], y: number): number {
  let lo = 0;
  let hi = offsets.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid + 1] > y) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

/**
 * The cards that cross the band from `top` to `bottom` (in the list's own
 * coordinates): a card touching only an edge of the band is not in it, as an
 * observer would say, except an empty card standing inside it.
 */
export function spanIn(offsets: readonly number[], top: number, bottom: number): IndexSpan {
  const count = offsets.length - 1;
  if (count <= 0 || bottom <= top) return { from: 0, to: 0 };
  const from = firstEndingBelow(offsets, top);
  let to = from;
  while (to < count && offsets[to] < bottom) to++;
  return { from, to: Math.max(from, to) };
}

/** The cards in view, and those near it: a view's height above, two below. */
export function viewSpans(offsets: readonly number[], scrollTop: number, viewHeight: number): { view: IndexSpan; near: IndexSpan } {
  return {
    view: spanIn(offsets, scrollTop, scrollTop + viewHeight),
    near: spanIn(offsets, scrollTop - viewHeight, scrollTop + 3 * viewHeight),
  };
}

/**
 * The cards that stand in the page as themselves (drawn or as placeholders) around the card at
 * `center`; the others are folded into blank gaps of their heights. A change of thousands of files
 * then mounts a few hundred elements, not thousands, when the view opens or goes. In a change of
 * `foldFrom` cards or fewer every card stands.
 */
export function standingSpan(center: number, around: number, count: number, foldFrom = 0): IndexSpan {
  if (count <= foldFrom) return { from: 0, to: count };
  const from = Math.max(0, Math.min(center, count) - around);
  return { from, to: Math.min(count, Math.max(center, 0) + around + 1) };
}
