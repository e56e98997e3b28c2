import { describe, expect, it } from "vitest";

import { firstSliceEnd, nextSliceRows, sliceEnd } from "./draw-slices";

describe("cutting a drawing into slices", () => {
  it.each([
    { what: "items up to the rows", itemRows: [1, 50, 50, 50, 1, 50], from: 0, rows: 101, end: 3 },
    { what: "from where the last slice ended", itemRows: [1, 50, 50, 50, 1, 50], from: 3, rows: 101, end: 6 },
    { what: "one item dearer than the slice still goes", itemRows: [1, 500, 50], from: 1, rows: 100, end: 2 },
    { what: "nothing left", itemRows: [1, 50], from: 2, rows: 100, end: 2 },
    { what: "all of a short drawing", itemRows: [1, 20, 1, 30], from: 0, rows: 120, end: 4 },
  ])("$what", ({ itemRows, from, rows, end }) => {
    expect(sliceEnd(itemRows, from, rows)).toBe(end);
  });

  it.each([
    { what: "items until the view is full", itemRows: [1, 50, 50, 50], viewRows: 50, end: 2 },
    { what: "the item the view ends in, whole", itemRows: [1, 50, 50, 50], viewRows: 60, end: 3 },
    { what: "all of a short drawing", itemRows: [1, 20, 1, 5], viewRows: 50, end: 4 },
    { what: "nothing for a view of no height", itemRows: [1, 50], viewRows: 0, end: 0 },
  ])("the first slice: $what", ({ itemRows, viewRows, end }) => {
    expect(firstSliceEnd(itemRows, viewRows)).toBe(end);
  });

  it.each([
    { what: "a slice at the target keeps its size", rows: 800, cost: 40, next: 800 },
    { what: "a dear slice shrinks to the target", rows: 2000, cost: 160, next: 500 },
    { what: "a cheap one grows at most fourfold", rows: 200, cost: 2, next: 800 },
    { what: "an untimeable one grows fourfold", rows: 200, cost: 0, next: 800 },
    { what: "never below the fewest", rows: 120, cost: 500, next: 400 },
    { what: "never past the most", rows: 4000, cost: 5, next: 5000 },
  ])("$what", ({ rows, cost, next }) => {
    expect(nextSliceRows(rows, cost)).toBe(next);
  });
});
