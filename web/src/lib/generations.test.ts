// @vitest-environment node
import { describe, expect, it } from "vitest";

import { generations } from "./generations";

describe("generations", () => {
  // Steps: "next" and "now" take a generation, "+" starts one without keeping it.
  it.each<[string, string[], boolean[]]>([
    ["one start is current", ["next"], [true]],
    ["a later start makes it stale", ["next", "next"], [false, true]],
    ["taking the one under way starts nothing", ["next", "now"], [true, true]],
    ["a start without keeping one makes every earlier one stale", ["next", "now", "+"], [false, false]],
    ["before any start, now is current until one", ["now", "now"], [true, true]],
    ["stale stays stale", ["now", "+", "now", "+", "next"], [false, false, true]],
  ])("%s", (_what, steps, current) => {
    const counter = generations();
    const taken = [];
    for (const step of steps) {
      if (step === "+") counter.next();
      else taken.push(step === "next" ? counter.next() : counter.now());
    }
    expect(taken.map((generation) => generation())).toEqual(current);
  });
});
