import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";

import { Markdown } from "./markdown";
import { markdownBlocks } from "./markdown-blocks";

const samples: [string, string, number][] = [
  ["paragraphs", "One.\n\nTwo **bold**.\n\n\nThree.", 3],
  ["a heading, a list and a paragraph", "# Title\n\n- a\n- b\n\nAfter the list.", 3],
  ["a list with its items spaced apart stays one list", "- a\n\n- b\n\n- c\n\nEnd.", 2],
  ["a numbered list spaced apart", "1. a\n\n2. b\n\n10. c", 1],
  ["an item's second paragraph stays in the item", "- a\n\n  more about a\n\nEnd.", 2],
  ["a fence with blank lines inside", "Code:\n\n```ts\nconst a = 1;\n\n\nconst b = 2;\n```\n\nDone.", 3],
  ["an unclosed fence while streaming", "Code:\n\n```\nx\n\ny", 2],
  ["a longer closing fence", "````\n```\n\nstill code\n````\n\nout", 2],
  ["indented code after a blank line", "Text\n\n    code\n\n    more code\n\nText", 2],
  ["a quote and a table", "> quoted\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nok", 3],
  ["a reference link defined below", "See [docs][1].\n\n[1]: https://example.com", 1],
  ["a footnote", "Note[^1].\n\n[^1]: the note", 1],
  ["raw HTML spanning blank lines", "<!--\n\nhidden\n\n-->\n\nText", 1],
  ["a text ending in blank lines", "a\n\nb\n\n", 2],
  ["a list, a paragraph and another list", "- a\n\nText\n\n* b", 3],
  ["a rule and a setext heading", "Intro\n\n---\n\nTitle\n=====\n\nBody", 4],
];

describe("markdownBlocks", () => {
  it.each(samples)("%s: cut where a parser would", (_what, text, count) => {
    const blocks = markdownBlocks(text);
    expect(blocks.join("\n")).toBe(text);
    expect(blocks).toHaveLength(count);
  });

  // The whole text's markup also holds the line breaks between its blocks, which draw nothing.
  const html = (text: string, streaming: boolean) =>
    renderToStaticMarkup(<Markdown text={text} streaming={streaming} />).replaceAll(">\n<", "><");
  it.each(samples)("%s: drawn block by block as drawn whole", (_what, text) => {
    expect(html(text, true)).toBe(html(text, false));
  });
});
