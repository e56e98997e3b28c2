// When the transcript keeps to its end: the list's height settling (rows laid out late, answers
// growing, the view resized) never unsticks it, whatever scroll events the browser fires for it;
// the person scrolling up does, and coming back within 48 px of the end sticks it again.
import { act, useLayoutEffect, useRef } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";

import { useStickToEnd, type StickToEnd } from "./stick-to-end";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const VIEW = 500;

/** A scrolling box as a browser lays it out: its content's height, and a scroll position it clamps. */
class Box {
  height = 4000;
  top = 0;
  observed: (() => void)[] = [];
  constructor(readonly el: HTMLDivElement) {
    Object.defineProperties(el, {
      scrollHeight: { get: () => this.height },
      clientHeight: { get: () => VIEW },
      scrollTop: { get: () => this.top, set: (v: number) => (this.top = Math.max(0, Math.min(v, this.height - VIEW))) },
    });
  }
  get gap() {
    return this.height - this.top - VIEW;
  }
  /** The content takes another height, as a layout that settles does; the browser clamps and fires a scroll. */
  settle(height: number) {
    this.height = height;
    this.el.scrollTop = this.top;
    this.el.dispatchEvent(new Event("scroll"));
    for (const report of this.observed) report();
  }
  /** The person scrolls by `dy` (a scroll bar, a touch: no wheel or key event of its own). */
  scrollBy(dy: number) {
    this.el.scrollTop = this.top + dy;
    this.el.dispatchEvent(new Event("scroll"));
  }
  wheel(deltaY: number) {
    this.el.dispatchEvent(new WheelEvent("wheel", { deltaY }));
    this.scrollBy(deltaY);
  }
}

let unmount: (() => void) | null = null;
afterEach(() => {
  unmount?.();
  unmount = null;
});

/** The hook on a box, with the box's size changes reported as a ResizeObserver would. */
function mounted(): { box: Box; end: StickToEnd } {
  const observed: (() => void)[] = [];
  globalThis.ResizeObserver = class {
    constructor(private report: () => void) {}
    observe() {
      observed.push(() => this.report());
    }
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
  let box: Box | null = null;
  let end: StickToEnd | null = null;
  function List() {
    const scroller = useRef<HTMLDivElement>(null);
    const content = useRef<HTMLDivElement>(null);
    const stick = useStickToEnd(scroller, content);
    useLayoutEffect(() => {
      box ??= new Box(scroller.current!);
      box.observed = observed;
      end = stick;
      stick.follow();
    });
    return (
      <div ref={scroller}>
        <div ref={content} />
      </div>
    );
  }
  const host = document.body.appendChild(document.createElement("div"));
  const root = createRoot(host);
  act(() => root.render(<List />));
  unmount = () => {
    act(() => root.unmount());
    host.remove();
  };
  return { box: box!, end: end! };
}

describe("the transcript's hold on its end", () => {
  it.each<[string, boolean, (box: Box) => void]>([
    ["rows laid out taller than guessed", true, (b) => b.settle(9000)],
    ["rows laid out shorter than guessed", true, (b) => b.settle(2500)],
    ["heights settling again and again", true, (b) => [6000, 5200, 8800, 8700].forEach((h) => b.settle(h))],
    ["the person scrolling up", false, (b) => b.scrollBy(-600)],
    ["the person scrolling up less than 48 px", true, (b) => b.scrollBy(-40)],
    ["the wheel turned up while the height changes", false, (b) => (b.wheel(-300), b.settle(9000))],
    ["the wheel turned down", true, (b) => b.wheel(300)],
    ["the person scrolling up, then back to the end", true, (b) => (b.scrollBy(-600), b.scrollBy(560))],
  ])("after %s, keeps to its end: %s", (_, stuck, happen) => {
    const { box } = mounted();
    expect(box.gap).toBe(0);
    act(() => happen(box));
    const away = box.gap;
    act(() => box.settle(box.height + 700));
    expect(box.gap).toBe(stuck ? 0 : away + 700);
  });

  it("goes back to the end when told to, wherever the person was", () => {
    const { box, end } = mounted();
    act(() => box.scrollBy(-2000));
    act(() => {
      end.restick();
      end.follow();
    });
    expect(box.gap).toBe(0);
  });

  it("stays stuck when the wheel turns up on a list that fits its view", () => {
    const { box } = mounted();
    act(() => box.settle(300));
    act(() => box.wheel(-100));
    act(() => box.settle(3000));
    expect(box.gap).toBe(0);
  });
});
