// Diff rows as markup. A new file can bring tens of thousands of lines, and
// every one stays in the page (searching it finds any line); drawn as
// components each would cost the page several elements' worth of work, where
// the browser reads a run of rows as markup at a fraction of that. So a row is
// as few elements as it can be: its numbers and sign are one padded text the
// style sheet draws before it (never selected or copied), and its "+" a button
// the style sheet draws. The markup holds only escaped text, numbers and the
// fixed class names below; what the rows do (clicks, keys) is listened for
// once by the drawing around them.
import { anchorOf, type Anchor, type DiffLine, type SplitRow } from "./diff-parse";

export const anchorKey = (anchor: Anchor) => `${anchor.side}:${anchor.line}`;

/** A row as the layout draws it: one line, or a split pair. */
export type RowModel = { line: DiffLine; split?: undefined } | { line?: undefined; split: SplitRow };

/** A split row's commentable lines: a context row is commented on its right half only. */
export function splitPlaces(row: SplitRow): [DiffLine | null, DiffLine | null] {
  return [row.left?.type === "del" ? row.left : null, row.right];
}

const SIGN = { add: "+", del: "−", context: " " } as const;
// Short class names (diff-layout.css and two tints): the browser reads every one of them for every row.
const TINT = { add: " bg-additions/10", del: " bg-deletions/10", context: "" } as const;
const COMMENT_BAR = " diff-commented";

/** The "+" buttons of the lines; each one's line is the place of the row it stands in. */
export const LINE_BUTTON = ".diff-line-button";
export const lineButtonAt = (place: string) => `[data-place="${place}"] > ${LINE_BUTTON}`;

const ESCAPES: Record<string, string> = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };
export const escapeHtml = (text: string) => text.replace(/[&<>"']/g, (c) => ESCAPES[c]);

/**
 * The native title is the button's tooltip and name, as a tooltip component per line would cost
 * more than the line. It is a button by role, not a button element: the browser looks through every
 * form control of the page each time a text box takes the focus, and tens of thousands of them made
 * opening a comment box slow. The drawing gives it the keys a button has.
 */
const LINE_BUTTON_HTML = `<span class="diff-line-button" role="button" tabindex="-1" title="Comment on this line"></span>`;

/** How the rows of one drawing look. */
export interface RowLook {
  /** Lines carry a "+" and take clicks. */
  commentable: boolean;
  /** The width of the line numbers, in digits. */
  digits: number;
}

const number = (n: number | null, digits: number) => (n === null ? "" : String(n)).padStart(digits);

/**
 * The width of a row's gutter as the style sheet draws it (its padding and its text, in the
 * monospace face): the "+" is pulled back over it by as much.
 */
export function gutterWidth(split: boolean, digits: number): string {
  // "<old> <new> <sign> " in a unified row, "<number> <sign> " in a split half.
  const chars = split ? digits + 3 : 2 * digits + 4;
  return `calc(0.25rem + ${chars}ch)`;
}

// An empty text is drawn as one space, so that the row keeps its height.
const text = (line: DiffLine) => `<span class="diff-text">${line.text === "" ? " " : escapeHtml(line.text)}</span>`;

function unifiedRow(line: DiffLine, look: RowLook, commented: boolean) {
  const gutter = `${number(line.oldNo, look.digits)} ${number(line.newNo, look.digits)} ${SIGN[line.type]} `;
  const tint = TINT[line.type] + (commented ? COMMENT_BAR : "");
  if (!look.commentable) return `<div class="diff-row${tint}" data-g="${gutter}">${text(line)}</div>`;
  return `<div class="diff-row${tint}" data-g="${gutter}" data-place="${anchorKey(anchorOf(line))}">${LINE_BUTTON_HTML}${text(line)}</div>`;
}

function splitHalf(line: DiffLine | null, n: number | null, look: RowLook, commentable: boolean) {
  if (!line) return `<div class="diff-gap"></div>`;
  const gutter = `${number(n, look.digits)} ${SIGN[line.type]} `;
  if (!commentable) return `<div class="diff-row${TINT[line.type]}" data-g="${gutter}">${text(line)}</div>`;
  return `<div class="diff-row${TINT[line.type]}" data-g="${gutter}" data-place="${anchorKey(anchorOf(line))}">${LINE_BUTTON_HTML}${text(line)}</div>`;
}

function splitRow(row: SplitRow, look: RowLook, commented: boolean) {
  const [left, right] = splitPlaces(row);
  return (
    `<div class="diff-split${commented ? COMMENT_BAR : ""}">` +
    splitHalf(row.left, row.left?.oldNo ?? null, look, look.commentable && left !== null) +
    `<div class="diff-rule"></div>` +
    splitHalf(row.right, row.right?.newNo ?? null, look, look.commentable && right !== null) +
    `</div>`
  );
}

/** One row's markup; `commented`: it carries review comments, drawn as a bar along its left edge. */
export function rowHtml(row: RowModel, look: RowLook, commented = false): string {
  return row.split ? splitRow(row.split, look, commented) : unifiedRow(row.line, look, commented);
}
