import { describe, expect, it } from "vitest";

import { rowsInView } from "./windowed-list";

describe("the rows of a long list that are drawn", () => {
  it.each([
    { what: "at the top, the view and the rows below it", scrolled: 0, view: 280, count: 6648, first: 0, last: 22 },
    { what: "in the middle, a margin on both sides", scrolled: 28_000, view: 280, count: 6648, first: 988, last: 1022 },
    { what: "at the end, nothing past the last row", scrolled: 6648 * 28 - 280, view: 280, count: 6648, first: 6626, last: 6647 },
    { what: "a list shorter than the view, whole", scrolled: 0, view: 900, count: 5, first: 0, last: 4 },
    { what: "a list above the view (scrolled past it), its end", scrolled: 400, view: 280, count: 5, first: 2, last: 4 },
  ])("$what", ({ scrolled, view, count, first, last }) => {
    expect(rowsInView(scrolled, view, 28, count)).toEqual({ first, last });
  });
});
