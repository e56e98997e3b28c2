import type { Root } from "mdast";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";

import { MarkdownText } from "./markdown-text";
import { cutsOf, isCuttableParagraph } from "./paragraph-cuts";

describe("isCuttableParagraph", () => {
  it.each([
    ["Then the parser reads each line", true],
    ["`splitHunk()` keeps its counters", true],
    ["2024 was a long year", true],
    ['"Quoted" words first', true],
    ["A paragraph that ended\n\n", true],
    ["```ts fenced", false],
    ["# A heading", false],
    ["- an item", false],
    ["+ an item", false],
    ["1. an item", false],
    ["12) an item", false],
    ["> a quote", false],
    ["    indented code", false],
    ["*emphasis* first", false],
    ["<div>raw</div>", false],
    ["| a | b |", false],
    ["[a link](https://example.com) first", false],
    ["two\nlines", false],
    ["", false],
  ])("%j: %s", (text, cuttable) => {
    expect(isCuttableParagraph(text)).toBe(cuttable);
  });
});

/** The parse of `text` as the view draws it. */
function treeOf(text: string): Root {
  let tree: Root | null = null;
  renderToStaticMarkup(<MarkdownText text={text} inline onTree={(t) => (tree = t)} />);
  return tree!;
}

const whole = (text: string) => renderToStaticMarkup(<MarkdownText text={text} />);
const inline = (text: string) => renderToStaticMarkup(<MarkdownText text={text} inline />);

/**
 * Streams `text` a word at a time; every cut offered on the text so far must, in the finished
 * text, draw its two sides as the whole draws. Answers the offsets offered.
 */
function checkStreamed(text: string): number[] {
  const checked = new Map<number, boolean>();
  for (let end = text.indexOf(" ", 1); end !== -1 || checked.size === 0; end = text.indexOf(" ", end + 1)) {
    const sofar = end === -1 ? text : text.slice(0, end);
    for (const cut of cutsOf(sofar, treeOf(sofar))) {
      expect(sofar[cut.offset]).toBe(" ");
      if (!checked.has(cut.offset))
        checked.set(cut.offset, `<p>${inline(text.slice(0, cut.offset))} ${inline(text.slice(cut.offset + 1))}</p>` === whole(text));
    }
    if (end === -1) break;
  }
  const wrong = [...checked].filter(([, same]) => !same).map(([offset]) => `${text.slice(0, offset)}|${text.slice(offset + 1)}`);
  expect(wrong).toEqual([]);
  return [...checked.keys()].sort((a, b) => a - b);
}

describe("cutsOf", () => {
  // The text, and the words after which no cut may be offered (nothing before them is finished).
  it.each([
    ["plain words", "Then the parser reads each line and keeps its counters, so it reads", null],
    ["inline code", "the parser `splitHunk()` keeps `a b` counters and so on", null],
    ["emphasis over words", "a *b c d* e f and **g h** i j", null],
    ["an emphasis left open", "one two three *b c d e f", "*b"],
    ["a code span left open", "a `b c d e f", "`b"],
    ["backticks that pair later", "a `` b ` c `` d e", null],
    ["a link", "see [the docs](https://example.com) and [this](https://example.org/x) now", null],
    ["brackets with no link", "one two three [b c] d e", "[b"],
    ["strikethrough", "x ~~a b~~ y z and ~c d~ e", null],
    ["snake_case and emphasis by underscores", "the snake_case name and _emphasis here_ too", null],
    ["an underscore left open", "one two three _b c d e", "_b"],
    ["links the extensions find", "visit www.example.com and https://example.org/a or someone@example.com now", null],
    ["entities and escapes", "one two `x` b &amp; c &copy; d \\* e \\` f", "&amp;"],
    ["stars between spaces", "so 2 * 3 * 4 is twelve", "*"],
    ["what would start a block after a cut", "cost 1. then 2) and # not a heading - nor a list + fine > no quote", null],
    ["raw HTML and an autolink", "one two <b>raw</b> c d <https://example.org> e", "<b>raw</b>"],
    ["an image", "a ![a dot](data:image/png;base64,AAAA) b c", null],
    ["a code span closing a line", "`first` words, `second` and `third`", null],
  ])("%s: every cut offered while it streams draws as the whole", (_what, text, blocked) => {
    const offered = checkStreamed(text);
    expect(offered.length).toBeGreaterThan(0);
    if (blocked !== null) expect(offered.every((offset) => offset < text.indexOf(blocked))).toBe(true);
  });

  it("offers no cut in a text that is not one paragraph", () => {
    expect(cutsOf("# a b c", treeOf("# a b c"))).toEqual([]);
    expect(cutsOf("- a b c", treeOf("- a b c"))).toEqual([]);
  });

  // Texts made of the marks that pair, spanning words in every way a fixed seed gives.
  const TOKENS = ["word", "`", "*", "_", "**", "[", "](https://example.com)", "~~", "<", "1.", "#", "-", "www.example.com", "a_b", "\\*", "&amp;", "`x y`", ">", "!"];
  let seed = 7;
  const random = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31;
  const texts = Array.from({ length: 60 }, () => {
    let text = "Then";
    for (let i = 0; i < 14; i++) text += (random() < 0.7 ? " " : "") + TOKENS[Math.floor(random() * TOKENS.length)];
    return text;
  });
  it.each(texts)("%j: every cut offered while it streams draws as the whole", (text) => {
    checkStreamed(text);
  });
});
