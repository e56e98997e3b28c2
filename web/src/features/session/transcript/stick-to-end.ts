// Keeps the transcript at its end while the person has not scrolled away from it.
//
// The list's height is not settled when it is first drawn: rows far from the view are laid out
// only once they come near it (until then they count a guessed height), answers grow as they
// stream, images decode late. Each of these moves the end away from the view, and each also makes
// the browser fire a scroll event as it clamps or keeps the scroll position. Reading every scroll
// event as the person's choice (stuck when within 48 px of the end, else not) let a height that
// settled after the jump unstick the list, which then opened far from its end. So only what a
// person does unsticks it: the wheel turned up, a key that scrolls up, or a scroll upwards while
// the content kept its height (a scroll bar dragged, a touch, a scroll the page was asked for).
//
// Older entries come in above the view ("Load earlier messages"), which would push the entry the
// person was reading down and out of sight. Chromium's scroll anchoring keeps it in place only
// when the view is not at its very top, which is where the button is, and WebKit has none; and
// the rows that come in settle their heights over the next frames as they near the view. So the
// entry at the top of the view is held where it was, through every such settling, until the
// person scrolls.
import { useEffect, useRef, useState, type RefObject } from "react";

/** Within this distance of the end the list counts as at its end. */
const STICK_PX = 48;

const KEYS_UP = new Set(["ArrowUp", "PageUp", "Home"]);
const KEYS_SCROLL = new Set([...KEYS_UP, "ArrowDown", "PageDown", "End", " "]);
const ROW = '[data-slot="transcript-row"]';

export interface StickToEnd {
  /** Puts the list back at its end, wherever the person had scrolled. */
  restick: () => void;
  /** Keeps the list at its end while it is stuck there, or the held entry where it was. */
  follow: () => void;
  /** Holds the entry at the top of the view where it is, while entries come in above it. */
  holdPlace: () => void;
}

interface Held {
  row: Element;
  /** Its top's distance from the view's top. */
  offset: number;
}

/** The first row whose bottom lies inside the view, with its place there. */
function topRow(el: HTMLElement, inner: HTMLElement): Held | null {
  const top = el.getBoundingClientRect().top;
  for (const row of inner.querySelectorAll(ROW)) {
    const box = row.getBoundingClientRect();
    if (box.bottom > top + 1) return { row, offset: box.top - top };
  }
  return null;
}

/** The list `scroller` scrolls, holding `content`; stuck to its end at first. */
export function useStickToEnd(scroller: RefObject<HTMLElement | null>, content: RefObject<HTMLElement | null>): StickToEnd {
  const state = useRef<{ stuck: boolean; top: number; height: number; held: Held | null }>({
    stuck: true,
    top: 0,
    height: 0,
    held: null,
  });
  const [end] = useState<StickToEnd>(() => {
    const keepHeld = (el: HTMLElement, held: Held) => {
      if (!held.row.isConnected) return;
      const moved = held.row.getBoundingClientRect().top - el.getBoundingClientRect().top - held.offset;
      if (Math.abs(moved) >= 0.5) el.scrollTop += moved;
    };
    const follow = () => {
      const el = scroller.current;
      const s = state.current;
      if (!el) return;
      if (s.held) keepHeld(el, s.held);
      else if (s.stuck) el.scrollTop = el.scrollHeight;
      else return;
      s.top = el.scrollTop;
      s.height = el.scrollHeight;
    };
    const holdPlace = () => {
      const el = scroller.current;
      const inner = content.current;
      if (!el || !inner) return;
      const s = state.current;
      s.held = topRow(el, inner);
      if (s.held) s.stuck = false;
    };
    return {
      follow,
      holdPlace,
      restick: () => {
        state.current.stuck = true;
        state.current.held = null;
      },
    };
  });

  useEffect(() => {
    const el = scroller.current;
    const inner = content.current;
    if (!el || !inner) return;
    const s = state.current;
    const onScroll = () => {
      const top = el.scrollTop;
      const height = el.scrollHeight;
      const moved = top !== s.top;
      const movedUp = top < s.top;
      const settled = height === s.height;
      s.top = top;
      s.height = height;
      if (s.held) {
        // A scroll the list did not make while its content kept its height is the person's.
        if (settled && moved) s.held = null;
        else return end.follow();
      }
      if (height - top - el.clientHeight <= STICK_PX) s.stuck = true;
      else if (movedUp && settled) s.stuck = false;
      else end.follow();
    };
    // Only when there is somewhere to go: a list that fits its view stays stuck.
    const away = () => {
      if (el.scrollTop > 0) s.stuck = false;
    };
    const onWheel = (event: WheelEvent) => {
      s.held = null;
      if (event.deltaY < 0) away();
    };
    const onKey = (event: KeyboardEvent) => {
      if (KEYS_SCROLL.has(event.key)) s.held = null;
      if (KEYS_UP.has(event.key)) away();
    };
    const letGo = () => void (s.held = null);
    el.addEventListener("scroll", onScroll, { passive: true });
    el.addEventListener("wheel", onWheel, { passive: true });
    el.addEventListener("keydown", onKey);
    el.addEventListener("touchstart", letGo, { passive: true });
    el.addEventListener("pointerdown", letGo, { passive: true });
    // The content settling, and the view itself changing size (the window, the composer growing).
    const observer = new ResizeObserver(end.follow);
    observer.observe(inner);
    observer.observe(el);
    return () => {
      el.removeEventListener("scroll", onScroll);
      el.removeEventListener("wheel", onWheel);
      el.removeEventListener("keydown", onKey);
      el.removeEventListener("touchstart", letGo);
      el.removeEventListener("pointerdown", letGo);
      observer.disconnect();
    };
  }, [scroller, content, end]);

  return end;
}
