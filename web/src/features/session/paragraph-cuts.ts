// Where a streaming paragraph may be cut in two without changing what is drawn.
//
// A long answer often streams as one paragraph that only grows. Parsed and laid out whole for
// every piece, it costs each frame in proportion to its length; so the view keeps the lines the
// reader has already seen as pieces of their own (live-paragraph.tsx), and only the last lines
// are parsed and laid out again. A cut must leave both sides parsing as they do together:
// - the paragraph is one line of source that starts as a paragraph does, so no line of it can
//   begin another block;
// - the cut is one space between two words, and the word after it starts as a paragraph does;
// - everything before the cut is finished: no marker of emphasis, code, a link or a
//   strikethrough is left unmatched there, so nothing after the cut can pair with it.
// Spaces at either side of a paragraph are dropped by the parser, and at a line's end by the
// layout: the cut's space is not drawn, and the view cuts only where a line begins.
import type { Nodes, PhrasingContent, Root } from "mdast";

// A start that no block but a paragraph has: a letter, a quote or bracket, a number that is no
// list marker, or a code span's single backtick (three would open a fence).
const PARAGRAPH_START = /^(?:[\p{L}"'(]|`(?!``)|\d+(?![\d.)]))/u;
// The markers that pair across a paragraph. An underscore between two letters or digits opens
// and closes nothing, as in snake_case.
const OPEN_MARK = /[*`[\]~<]|(?<![\p{L}\p{N}])_|_(?![\p{L}\p{N}])/u;
// What a finished stretch may hold: text and the constructs that close on themselves.
const CLOSED = new Set(["text", "inlineCode", "emphasis", "strong", "delete", "link", "image"]);

/** Whether a block of streaming markdown is a one-line paragraph that the view may cut. */
export function isCuttableParagraph(block: string): boolean {
  const body = block.trimEnd();
  return body !== "" && !body.includes("\n") && PARAGRAPH_START.test(body);
}

/** A place to cut: the source offset of its space, and where that space is in the drawn text. */
export interface Cut {
  /** The space's offset in the paragraph's source. */
  offset: number;
  /** The index of the drawn child (a text) that holds it. */
  child: number;
  /** The space's offset in that text. */
  at: number;
}

function finished(node: Nodes): boolean {
  if (!CLOSED.has(node.type)) return false;
  if (node.type === "text") return !OPEN_MARK.test(node.value);
  return "children" in node ? (node.children as PhrasingContent[]).every(finished) : true;
}

/**
 * The places a paragraph of `source` (its parse: `tree`) may be cut, in order. Only spaces in its
 * own top-level text are offered, where that text reads as its source does (no escape or entity),
 * and only up to the first unfinished stretch.
 */
export function cutsOf(source: string, tree: Root): Cut[] {
  const [paragraph, ...rest] = tree.children;
  if (!paragraph || rest.length > 0 || paragraph.type !== "paragraph") return [];
  const cuts: Cut[] = [];
  for (const [child, node] of paragraph.children.entries()) {
    if (node.type !== "text") {
      if (!finished(node)) break;
      continue;
    }
    const start = node.position?.start.offset;
    const end = node.position?.end.offset;
    if (start === undefined || end === undefined) break;
    const mark = node.value.search(OPEN_MARK);
    const upTo = mark === -1 ? node.value.length : mark;
    if (source.slice(start, end) === node.value)
      for (let at = node.value.indexOf(" "); at !== -1 && at < upTo; at = node.value.indexOf(" ", at + 1)) {
        const offset = start + at;
        if (offset > 0 && source[offset - 1] !== " " && PARAGRAPH_START.test(source.slice(offset + 1, offset + 12)))
          cuts.push({ offset, child, at });
      }
    if (mark !== -1) break;
  }
  return cuts;
}
