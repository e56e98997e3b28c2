// Cutting a streaming answer into the top-level blocks a markdown parser
// would find, so that each new piece re-parses only the block it extends. The
// cut is made only where it cannot change what is drawn: at blank lines
// outside fenced code, before a line that starts a fresh block. Text that
// holds what spans blocks (reference definitions, footnotes, raw HTML at the
// start of a line) is not cut at all.

const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const LIST_ITEM = /^([-*+]|\d{1,9}[.)])([ \t]|$)/;
const SPANS_BLOCKS = /^ {0,3}(\[[^\]\n]+\]:|<)|\[\^/m;

const isBlank = (line: string) => line.trim() === "";

/** The text cut into blocks, in order; joined with "\n" they give it back. */
export function markdownBlocks(text: string): string[] {
  if (SPANS_BLOCKS.test(text)) return [text];
  const lines = text.split("\n");
  const blocks: string[] = [];
  let start = 0;
  let fence: { char: string; length: number } | null = null;
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    const mark = FENCE.exec(line);
    if (fence) {
      if (mark && mark[1][0] === fence.char && mark[1].length >= fence.length && line.trim() === mark[1]) fence = null;
      continue;
    }
    // A cut before line i: the line before is blank, and this one starts at the margin and is
    // not the next item of a list whose items are spaced apart.
    const inList = LIST_ITEM.test(lines[start]);
    if (i > start && isBlank(lines[i - 1]) && !isBlank(line) && !/^\s/.test(line) && !(inList && LIST_ITEM.test(line))) {
      blocks.push(lines.slice(start, i).join("\n"));
      start = i;
    }
    if (mark) fence = { char: mark[1][0], length: mark[1].length };
  }
  blocks.push(lines.slice(start).join("\n"));
  return blocks;
}

// What the GitHub extensions read: tables ("|"), strikethrough ("~"), task list items and
// footnotes ("["), and literal autolinks ("www.", "http://", "https://", and addresses with "@").
const GFM_MARKS = /[|~[@]|www\.|:\/\//i;

/** Whether the text may parse differently with the GitHub extensions than without them. */
export function needsGfm(text: string): boolean {
  return GFM_MARKS.test(text);
}
