import { renderToStaticMarkup } from "react-dom/server";
import ReactMarkdown from "react-markdown";
import remarkGfm from "remark-gfm";
import { describe, expect, it } from "vitest";

import { Markdown } from "./markdown";
import { markdownBlocks, needsGfm } from "./markdown-blocks";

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

  // The whole text's markup also holds the line breaks between its blocks, which draw nothing; a
  // streaming paragraph's pieces are blocks inside it, read as one text.
  const html = (text: string, streaming: boolean) => {
    const box = document.createElement("div");
    box.innerHTML = renderToStaticMarkup(<Markdown text={text} streaming={streaming} />);
    for (const p of box.querySelectorAll('p[data-slot="live-paragraph"]')) {
      p.innerHTML = [...p.children].map((piece) => piece.innerHTML).join(" ");
      p.removeAttribute("data-slot");
    }
    return box.innerHTML.replaceAll(">\n<", "><");
  };
  it.each(samples)("%s: drawn block by block as drawn whole", (_what, text) => {
    expect(html(text, true)).toBe(html(text, false));
  });
});

describe("needsGfm", () => {
  const drawn = (text: string, extended: boolean) =>
    renderToStaticMarkup(<ReactMarkdown remarkPlugins={extended ? [remarkGfm] : []}>{text}</ReactMarkdown>);

  it.each([
    "Then the parser reads each line and `splitHunk()` keeps its counters, so **it** _works_.",
    "# Title\n\n- a\n- b\n\n1. one\n2. two\n\n> quoted\n\n```ts\nconst a = b;\n```",
    "A line with a colon: and a path like src/a.ts, and 3 < 4 > 2.",
    "Setext\n======\n\n---\n\n    indented code\n\n*emphasis* and ***both***",
  ])("%j holds none of the extensions' marks and is drawn alike without them", (text) => {
    expect(needsGfm(text)).toBe(false);
    expect(drawn(text, false)).toBe(drawn(text, true));
  });

  it.each([
    ["a table", "| a | b |\n|---|---|\n| 1 | 2 |"],
    ["strikethrough", "~~gone~~ and ~this~"],
    ["a task list", "- [ ] to do\n- [x] done"],
    ["a footnote", "Note[^1].\n\n[^1]: the note"],
    ["a www link", "see www.example.com now"],
    ["a WWW link", "see WWW.EXAMPLE.COM now"],
    ["a web address", "at https://example.com/a and http://example.org"],
    ["an e-mail address", "write to someone@example.com"],
  ])("%s needs the extensions, which draw it otherwise", (_what, text) => {
    expect(needsGfm(text)).toBe(true);
    expect(drawn(text, false)).not.toBe(drawn(text, true));
  });
});
