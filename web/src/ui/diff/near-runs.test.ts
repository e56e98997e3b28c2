import { describe, expect, it } from "vitest";

import { childrenInBand } from "./near-runs";

/** A root whose children stand one under another, at the heights given, from `top`. */
function stacked(heights: number[], top = 0) {
  const root = document.createElement("div");
  let y = top;
  heights.forEach((h, i) => {
    const child = document.createElement("div");
    child.dataset.run = String(i);
    const [from, to] = [y, y + h];
    child.getBoundingClientRect = () => ({ top: from, bottom: to, height: h }) as DOMRect;
    root.append(child);
    y = to;
  });
  return root;
}

describe("childrenInBand", () => {
  const keys = (els: Element[]) => els.map((e) => (e as HTMLElement).dataset.run);
  it.each([
    ["the children crossing the band", [100, 100, 100, 100, 100], 0, 150, 250, ["1", "2"]],
    ["one touching the band's top edge only is out", [100, 100, 100], 0, 100, 150, ["1"]],
    ["one touching its bottom edge only is out", [100, 100, 100], 0, 50, 100, ["0"]],
    ["a band above them all", [100, 100], 500, 0, 400, []],
    ["a band below them all", [100, 100], 0, 300, 900, []],
    ["a tall child holding the whole band", [50, 5000, 50], 0, 1000, 1200, ["1"]],
    ["children of no height inside the band", [100, 0, 0, 100], 0, 90, 110, ["0", "1", "2", "3"]],
  ])("%s", (_what, heights, top, from, to, want) => {
    expect(keys(childrenInBand(stacked(heights, top), from, to))).toEqual(want);
  });

  it("finds the band among thousands by halving", () => {
    const root = stacked(Array.from({ length: 2000 }, () => 900));
    let asked = 0;
    for (const child of root.children) {
      const rect = child.getBoundingClientRect;
      child.getBoundingClientRect = () => (asked++, rect());
    }
    expect(keys(childrenInBand(root, 900_100, 902_100))).toEqual(["1000", "1001", "1002"]);
    expect(asked).toBeLessThan(40);
  });
});
