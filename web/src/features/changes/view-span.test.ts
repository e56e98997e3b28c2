import { describe, expect, it } from "vitest";

import { offsetsOf, spanIn, standingSpan, viewSpans } from "./view-span";

describe("which cards cross a band of the list", () => {
  // Cards of 100, 50, 0 and 200 px: they start at 0, 100, 150, 150 and the list ends at 350.
  const offsets = offsetsOf([100, 50, 0, 200]);

  it("sums the heights into offsets", () => expect(offsets).toEqual([0, 100, 150, 150, 350]));

  it.each([
    { what: "the top of the list", top: 0, bottom: 100, span: { from: 0, to: 1 } },
    { what: "a band across two cards", top: 50, bottom: 120, span: { from: 0, to: 2 } },
    { what: "an edge touched from above is not crossed", top: 100, bottom: 150, span: { from: 1, to: 2 } },
    { what: "an empty card inside the band counts", top: 120, bottom: 200, span: { from: 1, to: 4 } },
    { what: "a band past the end holds none", top: 400, bottom: 500, span: { from: 4, to: 4 } },
    { what: "a band above the list reaching into it", top: -300, bottom: 10, span: { from: 0, to: 1 } },
    { what: "an empty band holds none", top: 50, bottom: 50, span: { from: 0, to: 0 } },
  ])("$what", ({ top, bottom, span }) => expect(spanIn(offsets, top, bottom)).toEqual(span));

  it("holds none of an empty list", () => expect(spanIn(offsetsOf([]), 0, 100)).toEqual({ from: 0, to: 0 }));

  it("takes a view's height above the view and two below as near", () => {
    const tenCards = offsetsOf(Array(10).fill(100));
    expect(viewSpans(tenCards, 400, 100)).toEqual({ view: { from: 4, to: 5 }, near: { from: 3, to: 7 } });
  });
});

describe("which cards stand as themselves around the view", () => {
  it.each([
    { what: "both sides of a card in the middle", center: 50, span: { from: 40, to: 61 } },
    { what: "cut at the top", center: 3, span: { from: 0, to: 14 } },
    { what: "cut at the end", center: 95, span: { from: 85, to: 100 } },
    { what: "a center past the end keeps the last ones", center: 200, span: { from: 90, to: 100 } },
  ])("$what", ({ center, span }) => expect(standingSpan(center, 10, 100)).toEqual(span));

  it.each([
    { what: "all of a change no larger than the fold's start", count: 100, span: { from: 0, to: 100 } },
    { what: "those around the view in a larger one", count: 101, span: { from: 40, to: 61 } },
  ])("$what", ({ count, span }) => expect(standingSpan(50, 10, count, 100)).toEqual(span));
});
