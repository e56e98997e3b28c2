import { act, useRef } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { useSettledRuns } from "./settle-runs";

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
