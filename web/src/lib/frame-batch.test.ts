import { describe, expect, it } from "vitest";

import { FRAME_BATCH_FALLBACK_MS, FrameBatch, type FrameClock } from "./frame-batch";

/** A clock whose frames and timers run only when the test says so. */
function manualClock() {
  let next = 1;
  const frames = new Map<number, () => void>();
  const timers = new Map<number, { run: () => void; ms: number }>();
  const clock: FrameClock = {
    requestFrame: (run) => (frames.set(next, run), next++),
    cancelFrame: (h) => void frames.delete(h),
    setTimer: (run, ms) => (timers.set(next, { run, ms }), next++) as unknown as ReturnType<typeof setTimeout>,
    clearTimer: (h) => void timers.delete(h as unknown as number),
  };
  const fire = (map: Map<number, unknown>, call: (v: never) => void) => {
    const pending = [...map.values()];
    map.clear();
    for (const v of pending) call(v as never);
  };
  return {
    clock,
    frame: () => fire(frames, (run: () => void) => run()),
    timeout: () => fire(timers, (t: { run: () => void }) => t.run()),
    scheduled: () => [frames.size, [...timers.values()].map((t) => t.ms)],
  };
}

type Step = "add a" | "add b" | "frame" | "timeout" | "flush" | "cancel";

describe("FrameBatch", () => {
  it.each<[string, Step[], string[][], (number | number[])[]]>([
    ["what arrives before a frame is handed on together at it", ["add a", "add b", "frame"], [["a", "b"]], [0, []]],
    ["nothing is handed on before the frame", ["add a", "add b"], [], [1, [FRAME_BATCH_FALLBACK_MS]]],
    ["one frame and one timer are asked for, however much arrives", ["add a", "add b", "add a"], [], [1, [FRAME_BATCH_FALLBACK_MS]]],
    ["without frames the timer hands it on", ["add a", "timeout"], [["a"]], [0, []]],
    ["each frame hands on what came since the last", ["add a", "frame", "add b", "frame"], [["a"], ["b"]], [0, []]],
    ["a flush hands on at once and leaves nothing scheduled", ["add a", "flush", "frame", "timeout"], [["a"]], [0, []]],
    ["a flush with nothing held hands on nothing", ["flush", "frame"], [], [0, []]],
    ["a cancel drops what is held", ["add a", "cancel", "frame", "timeout"], [], [0, []]],
  ])("%s", (_what, steps, delivered, scheduled) => {
    const m = manualClock();
    const got: string[][] = [];
    const batch = new FrameBatch<string>((items) => got.push(items), m.clock);
    for (const step of steps) {
      if (step.startsWith("add ")) batch.add(step.slice(4));
      else if (step === "frame") m.frame();
      else if (step === "timeout") m.timeout();
      else batch[step as "flush" | "cancel"]();
    }
    expect(got).toEqual(delivered);
    expect(m.scheduled()).toEqual(scheduled);
  });
});
