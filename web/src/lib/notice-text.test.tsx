import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";

import { noticeText } from "./notice-text";

const markup = (text: string) => renderToStaticMarkup(<>{noticeText(text)}</>);

describe("noticeText", () => {
  it.each([
    ["plain words stay as they are", "The answer could not be saved.", "The answer could not be saved."],
    [
      "a quoted program becomes code without its backticks",
      "Could not open Visual Studio Code: `code` was not found on PATH",
      'Could not open Visual Studio Code: <code class="notice-code">code</code> was not found on PATH',
    ],
    [
      "a quoted command keeps its spaces",
      "update it with `npm install -g opencode-ai`.",
      'update it with <code class="notice-code">npm install -g opencode-ai</code>.',
    ],
    [
      "a path may break after each separator, never inside a folder's name",
      "kept /home/ann/.local/share/registry.json aside",
      "kept /<wbr/>home/<wbr/>ann/<wbr/>.local/<wbr/>share/<wbr/>registry.json aside",
    ],
    [
      "a quoted path breaks the same way",
      "`/tmp/a b/c` is gone",
      '<code class="notice-code">/<wbr/>tmp/<wbr/>a b/<wbr/>c</code> is gone',
    ],
    ["a lone backtick is shown as it is", "it's a ` mark", "it&#x27;s a ` mark"],
    ["backticks across lines quote nothing", "a `b\nc` d", "a `b\nc` d"],
  ])("%s", (_, text, shown) => {
    expect(markup(text)).toBe(shown);
  });
});
