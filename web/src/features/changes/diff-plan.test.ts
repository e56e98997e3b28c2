import { describe, expect, it } from "vitest";

import { cardsToDraw, diffsToLoad, estimatedCardPx, KEPT_LINES, MOST_IN_FLIGHT } from "./diff-plan";

const order = ["a", "b", "c", "d", "e", "f", "g", "h"];
const set = (...paths: string[]) => new Set(paths);

describe("which diffs are asked for", () => {
  it.each([
    {
      what: "the chosen file first, then the near ones nearest the view first, below before above",
      focused: "h", near: set("b", "c", "d", "e"), viewIndex: 3, done: set(), inFlight: set(), flying: 0,
      load: ["h", "d", "e", "c"],
    },
    {
      what: "no more than the room left in flight, counting an earlier state's requests",
      focused: null, near: set("a", "b", "c", "d", "e"), viewIndex: 0, done: set(), inFlight: set(), flying: MOST_IN_FLIGHT - 2,
      load: ["a", "c"],
    },
    {
      what: "nothing answered or on its way again",
      focused: "a", near: set("a", "b", "c"), viewIndex: 0, done: set("a"), inFlight: set("b"), flying: 1,
      load: ["c"],
    },
    {
      what: "none while the room is taken",
      focused: "a", near: set("a"), viewIndex: 0, done: set(), inFlight: set(), flying: MOST_IN_FLIGHT,
      load: [],
    },
    {
      what: "no closed card, and no file that is not shown",
      focused: "gone", near: set("b", "c", "gone"), viewIndex: 1, done: set(), inFlight: set(), flying: 0,
      load: ["c"],
    },
  ])("$what", ({ focused, near, viewIndex, done, inFlight, flying, load }) => {
    expect(diffsToLoad({ order, focused, near, viewIndex, open: (p) => p !== "b", done, inFlight, flying })).toEqual(load);
  });
});

describe("which cards are drawn in full", () => {
  const lines = (p: string) => (p === "a" ? KEPT_LINES : 100);
  it.each([
    { what: "the near and the pinned ones", near: set("c", "d"), pinned: set("h"), drawn: set(), viewIndex: 2, out: ["c", "d", "h"] },
    {
      what: "those drawn before, while they fit what is kept",
      near: set("e"), pinned: set(), drawn: set("c", "d", "f"), viewIndex: 4, out: ["c", "d", "e", "f"],
    },
    {
      what: "the farthest of those drawn before goes first when they do not fit",
      near: set("h"), pinned: set(), drawn: set("a", "f", "g"), viewIndex: 7, out: ["f", "g", "h"],
    },
    {
      what: "a near card whatever its size, and nothing no longer shown",
      near: set("a", "gone"), pinned: set(), drawn: set("zz"), viewIndex: 0, out: ["a"],
    },
  ])("$what", ({ near, pinned, drawn, viewIndex, out }) => {
    expect([...cardsToDraw({ order, near, viewIndex, drawn, pinned, lines })].sort()).toEqual(out);
  });
});

describe("a card's expected height", () => {
  it.each([
    { what: "a closed card is its header", ins: 500, del: 0, open: false, px: 37 },
    { what: "an open one grows with its changed lines and their context", ins: 80, del: 20, open: true, px: 37 + 125 * 18 },
    { what: "an empty one keeps room for its note", ins: 0, del: 0, open: true, px: 37 + 28 },
  ])("$what", ({ ins, del, open, px }) => {
    expect(estimatedCardPx({ path: "x", status: "modified", insertions: ins, deletions: del }, open)).toBe(px);
  });
});
