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
import { useEffect, useRef, useState, type RefObject } from "react";

/** Within this distance of the end the list counts as at its end. */
const STICK_PX = 48;

const KEYS_UP = new Set(["ArrowUp", "PageUp", "Home"]);

export interface StickToEnd {
  /** Puts the list back at its end, wherever the person had scrolled. */
  restick: () => void;
  /** Keeps the list at its end while it is stuck there. */
  follow: () => void;
}

/** The list `scroller` scrolls, holding `content`; stuck to its end at first. */
export function useStickToEnd(scroller: RefObject<HTMLElement | null>, content: RefObject<HTMLElement | null>): StickToEnd {
  const state = useRef({ stuck: true, top: 0, height: 0 });
  const [end] = useState<StickToEnd>(() => {
    const follow = () => {
      const el = scroller.current;
      const s = state.current;
      if (!el || !s.stuck) return;
      el.scrollTop = el.scrollHeight;
      s.top = el.scrollTop;
      s.height = el.scrollHeight;
    };
    return { follow, restick: () => void (state.current.stuck = true) };
  });

  useEffect(() => {
    const el = scroller.current;
    const inner = content.current;
    if (!el || !inner) return;
    const s = state.current;
    const onScroll = () => {
      const top = el.scrollTop;
      const height = el.scrollHeight;
      const movedUp = top < s.top;
      const settled = height === s.height;
      s.top = top;
      s.height = height;
      if (height - top - el.clientHeight <= STICK_PX) s.stuck = true;
      else if (movedUp && settled) s.stuck = false;
      else end.follow();
    };
    // Only when there is somewhere to go: a list that fits its view stays stuck.
    const away = () => {
      if (el.scrollTop > 0) s.stuck = false;
    };
    const onWheel = (event: WheelEvent) => {
      if (event.deltaY < 0) away();
    };
    const onKey = (event: KeyboardEvent) => {
      if (KEYS_UP.has(event.key)) away();
    };
    el.addEventListener("scroll", onScroll, { passive: true });
    el.addEventListener("wheel", onWheel, { passive: true });
    el.addEventListener("keydown", onKey);
    // The content settling, and the view itself changing size (the window, the composer growing).
    const observer = new ResizeObserver(end.follow);
    observer.observe(inner);
    observer.observe(el);
    return () => {
      el.removeEventListener("scroll", onScroll);
      el.removeEventListener("wheel", onWheel);
      el.removeEventListener("keydown", onKey);
      observer.disconnect();
    };
  }, [scroller, content, end]);

  return end;
}
