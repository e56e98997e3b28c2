import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";

import { Markdown } from "./markdown";
import { isImageDataUrl, isLinkUrl } from "./safe-urls";

const html = (text: string) => renderToStaticMarkup(<Markdown text={text} />);
const png = "data:image/png;base64,iVBORw0KGgo=";

describe("url predicates", () => {
  it.each([
    ["https://example.com/a", true],
    ["http://example.com", true],
    ["mailto:someone@example.com", true],
    ["tel:+3211223344", true],
    ["javascript:alert(1)", false],
    [" java\tscript:alert(1)", false],
    ["data:text/html,<b>x</b>", false],
    ["file:///etc/passwd", false],
    ["/relative/path", false],
    ["#fn-1", false],
  ])("%j is a link: %s", (url, ok) => {
    expect(isLinkUrl(url)).toBe(ok);
  });

  it.each([
    [png, true],
    ["data:image/svg+xml,<svg/>", true],
    ["DATA:IMAGE/JPEG;base64,AAAA", true],
    ["data:text/plain;base64,AAAA", false],
    ["https://example.com/cat.png", false],
    [" data:image/png;base64,AAAA", false],
    [null, false],
  ])("%j is an image to draw: %s", (url, ok) => {
    expect(isImageDataUrl(url)).toBe(ok);
  });
});

describe("Markdown", () => {
  it.each([
    ["a web link opens in a new window without referrer", "[docs](https://example.com)",
      '<a href="https://example.com" target="_blank" rel="noreferrer">docs</a>'],
    ["a javascript: link is plain text", "[click](javascript:alert(1))", "<span>click</span>"],
    ["a relative link is plain text", "[up](../secret)", "<span>up</span>"],
    ["a file: link is plain text", "[f](file:///etc/passwd)", "<span>f</span>"],
    ["a data image is drawn", `![chart](${png})`, `<img src="${png}" alt="chart"/>`],
    ["a remote image is a link to it", "![cat](https://example.com/cat.png)",
      '<a href="https://example.com/cat.png" target="_blank" rel="noreferrer">cat</a>'],
    ["a relative image is its alt text", "![logo](logo.png)", "<span>logo</span>"],
    ["raw html stays escaped", "say <b>html</b>", "say &lt;b&gt;html&lt;/b&gt;"],
    ["gfm strikethrough", "~~old~~", "<del>old</del>"],
  ])("%s", (_what, text, fragment) => {
    expect(html(text)).toContain(fragment);
  });

  it.each([
    ["![x](https://example.com/x.png)"],
    ['<img src="https://example.com/x.png">'],
    ["[![x](https://example.com/x.png)](https://example.com)"],
  ])("never draws a remote image: %s", (text) => {
    expect(html(text)).not.toContain("<img");
  });

  it("renders gfm tables in the markdown-content block", () => {
    const out = html("| a | b |\n|---|---|\n| 1 | 2 |");
    expect(out).toMatch(/^<div data-slot="markdown" class="markdown-content">/);
    expect(out).toContain("<td>1</td>");
  });
});
