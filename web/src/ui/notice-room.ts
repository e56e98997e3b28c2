// Where the notices may sit. They stack at the window's bottom right, which is also where the
// composer keeps Send and Stop: a notice that stays until it is closed would hold Stop out of
// reach for as long as a turn runs. So an element a person must reach while notices are shown
// (the composer) registers here, and the notice host lifts its stack above every such element its
// column would cover. The column moves with the window and with whatever resizes around the
// element (the sidebar, the changes panel), so the element and all its ancestors are watched.
import { useEffect, useState, type RefObject } from "react";

/** Sonner's own measures: the stack's width and its distance from the window's edges. */
export const NOTICE_WIDTH = 356;
export const NOTICE_EDGE = 24;
/** The room left between a lifted stack and the element it clears. */
const CLEARANCE = 12;

const kept = new Set<HTMLElement>();
const listeners = new Set<() => void>();
const changed = () => listeners.forEach((l) => l());

/** Keeps the notices off the element while it is shown. */
export function useKeepClearOfNotices(ref: RefObject<HTMLElement | null>) {
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    kept.add(el);
    const observer = new ResizeObserver(changed);
    for (let node: HTMLElement | null = el; node; node = node.parentElement) observer.observe(node);
    changed();
    return () => {
      observer.disconnect();
      kept.delete(el);
      changed();
    };
  }, [ref]);
}

/** Sonner's room between two notices of an opened stack. */
const NOTICE_GAP = 14;

/**
 * The bottom offset that keeps the stack off every kept element: one the stack would cover in its
 * usual place (its column, down from `stack` pixels above the window's bottom) lifts it above
 * that element. An element higher up (Home's composer) leaves the stack where it always is, and
 * so does one in the upper half of the window with no room above it for the stack, which lifted
 * there would leave the window at its top (a session's composer lifts it all the same: there is
 * no other place clear of it).
 */
export function clearBottom(boxes: readonly DOMRect[], width: number, height: number, stack: number): number {
  // The close button stands out past the notice's left edge; an element that near counts as under it.
  const left = width - NOTICE_EDGE - NOTICE_WIDTH - CLEARANCE;
  const right = width - NOTICE_EDGE;
  const top = height - NOTICE_EDGE - stack - CLEARANCE;
  let bottom = NOTICE_EDGE;
  for (const box of boxes) {
    if (box.width === 0 && box.height === 0) continue; // not shown
    if (box.right <= left || box.left >= right || box.bottom <= top || box.top >= height) continue;
    const fitsAbove = box.top - CLEARANCE - stack >= NOTICE_EDGE;
    if (!fitsAbove && box.top < height / 2) continue;
    bottom = Math.max(bottom, Math.ceil(height - box.top + CLEARANCE));
  }
  return bottom;
}

/** The height of the notices shown, opened out one above the other as the pointer opens them. */
function stackHeight(host: Element | null): number {
  const heights = [...(host?.querySelectorAll("[data-sonner-toast]") ?? [])].map((t) => t.getBoundingClientRect().height);
  return heights.reduce((sum, h) => sum + h, 0) + NOTICE_GAP * Math.max(0, heights.length - 1);
}

/**
 * The notice host's bottom offset, in pixels, following the kept elements, the window and the
 * notices shown in `host` (the element holding the stack).
 */
export function useNoticeBottom(host: RefObject<HTMLElement | null>): number {
  const [bottom, setBottom] = useState(NOTICE_EDGE);
  useEffect(() => {
    const measure = () =>
      setBottom(
        clearBottom(
          [...kept].map((el) => el.getBoundingClientRect()),
          document.documentElement.clientWidth,
          document.documentElement.clientHeight,
          stackHeight(host.current),
        ),
      );
    listeners.add(measure);
    window.addEventListener("resize", measure);
    // A notice shown, changed in place or gone changes the stack's height; the stack's own moves
    // (its offset, its animations) are attributes and styles, which this does not hear.
    const notices = new MutationObserver(measure);
    if (host.current) notices.observe(host.current, { childList: true, subtree: true, characterData: true });
    measure();
    return () => {
      listeners.delete(measure);
      window.removeEventListener("resize", measure);
      notices.disconnect();
    };
  }, [host]);
  return bottom;
}
