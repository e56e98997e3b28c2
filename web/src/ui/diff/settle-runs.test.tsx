import { act, useRef } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { QUIET_INPUT_MS, useSettledRuns } from "./settle-runs";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

type IdleWork = (deadline: { timeRemaining(): number }) => void;
/** The page's idle periods and the drawing's width reports, handed out by the test. */
let idle = new Map<number, IdleWork>();
let nextIdle = 1;
let report: ((width: number) => void) | null = null;
let observing = false;

beforeEach(() => {
  vi.useFakeTimers();
  idle = new Map();
  observing = false;
  vi.stubGlobal("requestIdleCallback", (work: IdleWork) => {
    idle.set(nextIdle, work);
    return nextIdle++;
  });
  vi.stubGlobal("cancelIdleCallback", (id: number) => idle.delete(id));
  vi.stubGlobal(
    "ResizeObserver",
    class {
      constructor(callback: (entries: { contentRect: { width: number } }[]) => void) {
        report = (width) => callback([{ contentRect: { width } }]);
      }
      observe() {
        observing = true;
      }
      disconnect() {
        observing = false;
      }
    },
  );
});

let root: Root | null = null;
let host: HTMLDivElement | null = null;
afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
  root = null;
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

function Drawing({ runs }: { runs: number }) {
  const el = useRef<HTMLDivElement>(null);
  useSettledRuns(el, runs);
  return (
    <div ref={el}>
      {Array.from({ length: runs }, (_, i) => (
        <div key={i} className="diff-run" />
      ))}
    </div>
  );
}

function draw(runs: number) {
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  act(() => root!.render(<Drawing runs={runs} />));
}

const settled = () => host!.querySelectorAll(".diff-run[data-settled]").length;

/** Gives the page its next idle period, `ms` long. */
function idleFor(ms: number) {
  const [id, work] = [...idle][0] ?? [];
  expect(work, "an idle period was asked for").toBeDefined();
  idle.delete(id!);
  work!({ timeRemaining: () => ms });
}

describe("settling a drawing's runs", () => {
  it("takes as many runs as an idle period holds, and asks for another while any is left", () => {
    draw(5);
    idleFor(3); // shorter than a run is taken to cost: none starts
    expect(settled()).toBe(0);
    idleFor(50);
    expect(settled()).toBe(5);
    expect(idle.size).toBe(0);
  });

  it("settles again, once the width has stayed put, what a new width unsettled", () => {
    draw(4);
    act(() => report!(600));
    idleFor(50);
    expect(settled()).toBe(4);

    act(() => report!(620));
    expect(settled()).toBe(0);
    vi.advanceTimersByTime(400);
    act(() => report!(640)); // still moving: the wait starts over
    vi.advanceTimersByTime(400);
    expect(idle.size).toBe(0);
    vi.advanceTimersByTime(100);
    idleFor(50);
    expect(settled()).toBe(4);
  });

  it("settles nothing while the drawing is not shown, and starts once it is", () => {
    draw(3);
    act(() => report!(600));
    act(() => report!(0));
    vi.advanceTimersByTime(500);
    idleFor(50);
    expect(settled()).toBe(0);
    act(() => report!(600));
    vi.advanceTimersByTime(500);
    idleFor(50);
    expect(settled()).toBe(3);
  });

  it("stops with the drawing", () => {
    draw(3);
    expect(observing).toBe(true);
    act(() => root!.unmount());
    root = null;
    expect(observing).toBe(false);
    expect(idle.size).toBe(0);
  });
});

describe("settling where the browser has no idle periods (WebKitGTK)", () => {
  /** The page's clock, and what laying out one run costs on it. */
  let clock = 0;
  let runCost = 0;
  beforeEach(() => {
    vi.stubGlobal("requestIdleCallback", undefined);
    vi.stubGlobal("requestAnimationFrame", (work: FrameRequestCallback) => setTimeout(() => work(clock), 16));
    vi.stubGlobal("cancelAnimationFrame", (id: ReturnType<typeof setTimeout>) => clearTimeout(id));
    vi.spyOn(performance, "now").mockImplementation(() => clock);
    Object.defineProperty(HTMLElement.prototype, "offsetHeight", {
      configurable: true,
      get() {
        clock += runCost;
        return 0;
      },
    });
  });
  afterEach(() => {
    delete (HTMLElement.prototype as { offsetHeight?: number }).offsetHeight;
    vi.restoreAllMocks();
  });

  /** Lets `frames` frames go by, each with the slice that follows it. */
  const frames = (n: number) => {
    for (let i = 0; i < n; i++) {
      clock += 17;
      vi.advanceTimersByTime(17);
    }
  };

  it.each([
    { what: "runs dearer than a slice settle one a frame, to the last", runs: 6, cost: 20, after: [1, 2, 3], frames: 6 },
    { what: "cheap runs settle as many as a slice holds", runs: 20, cost: 1, after: [6, 13, 20], frames: 3 },
  ])("$what, and then nothing is left waiting", ({ runs, cost, after, frames: needed }) => {
    runCost = cost;
    draw(runs);
    for (const count of after) {
      frames(1);
      expect(settled()).toBe(count);
    }
    frames(needed - after.length);
    expect(settled()).toBe(runs);
    frames(5);
    expect(vi.getTimerCount(), "no timer left behind").toBe(0);
  });

  it("holds the slices back while the person scrolls", () => {
    runCost = 1;
    draw(4);
    window.dispatchEvent(new Event("wheel"));
    frames(1);
    expect(settled()).toBe(0);
    frames(Math.ceil(QUIET_INPUT_MS / 17) + 1);
    expect(settled()).toBe(4);
  });
});
