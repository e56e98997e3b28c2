import { describe, expect, it } from "vitest";

import type { DiffLine } from "./diff-parse";
import { escapeHtml, rowHtml, splitPlaces, type RowModel } from "./diff-rows";

const line = (type: DiffLine["type"], oldNo: number | null, newNo: number | null, text: string): DiffLine => ({ type, oldNo, newNo, text });
const unified = (l: DiffLine): RowModel => ({ line: l });

/** The markup read back as the browser reads it. */
function parse(html: string) {
  const holder = document.createElement("div");
  holder.innerHTML = html;
  return holder.firstElementChild as HTMLElement;
}

describe("rowHtml", () => {
  it.each<[string, DiffLine, string, string | null]>([
    ["an added line anchors on the new side", line("add", null, 7, "x"), "        7 + ", "new:7"],
    ["a removed line on the old side", line("del", 12, null, "x"), "  12      − ", "old:12"],
    ["a context line takes both numbers and anchors on the new side", line("context", 3, 5, "x"), "   3    5   ", "new:5"],
  ])("%s", (_what, l, gutter, place) => {
    const row = parse(rowHtml(unified(l), { commentable: true, digits: 4 }));
    expect(row.dataset.g).toBe(gutter);
    expect(row.dataset.place).toBe(place);
    expect(row.querySelector('[role="button"]')?.getAttribute("title")).toBe("Comment on this line");
  });

  it.each([
    ["markup in a line stays text", '<img src=x onerror="alert(1)"> & \'quoted\'', '<img src=x onerror="alert(1)"> & \'quoted\''],
    ["an empty line is one space, so the row keeps its height", "", " "],
    ["leading whitespace is kept", "\t  indented", "\t  indented"],
  ])("%s", (_what, text, shown) => {
    const row = parse(rowHtml(unified(line("add", null, 1, text)), { commentable: true, digits: 4 }));
    expect(row.querySelector("img")).toBeNull();
    expect(row.querySelector(".diff-text")?.textContent).toBe(shown);
  });

  it("without a review a row has no button and takes no clicks; comments draw its bar", () => {
    const plain = parse(rowHtml(unified(line("add", null, 1, "x")), { commentable: false, digits: 4 }));
    expect([plain.querySelector('[role="button"]'), plain.dataset.place]).toEqual([null, undefined]);
    const commented = parse(rowHtml(unified(line("add", null, 1, "x")), { commentable: true, digits: 4 }, true));
    expect(commented.classList.contains("diff-commented")).toBe(true);
  });

  it("a split row is commented on a removed left half and on any right half, numbers as wide as asked", () => {
    const split = { left: line("context", 9, 10, "same"), right: line("context", 9, 10, "same") };
    expect(splitPlaces(split)).toEqual([null, split.right]);
    const row = parse(rowHtml({ split }, { commentable: true, digits: 6 }));
    const [left, , right] = [...row.children] as HTMLElement[];
    expect([left.dataset.g, left.dataset.place, right.dataset.g, right.dataset.place]).toEqual(["     9   ", undefined, "    10   ", "new:10"]);
    const gap = parse(rowHtml({ split: { left: null, right: line("add", null, 2, "n") } }, { commentable: true, digits: 4 }));
    expect(gap.firstElementChild?.className).toBe("diff-gap");
  });
});

it("escapeHtml leaves no character that opens markup or ends an attribute", () => {
  expect(escapeHtml(`<a href="x" title='y'>&amp;</a>`)).toBe("&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;amp;&lt;/a&gt;");
});
