// Unified diffs as git prints them for one file, turned into rows the diff
// view and the transcript draw. Pure: no React, no core.

export type DiffLineType = "add" | "del" | "context";

export interface DiffLine {
  type: DiffLineType;
  /** Null for an added line. */
  oldNo: number | null;
  /** Null for a removed line. */
  newNo: number | null;
  /** The line without its leading sign. */
  text: string;
}

export interface DiffHunk {
  /** The hunk header line as git wrote it, a function name after the closing "@@" included. */
  header: string;
  lines: DiffLine[];
}

/** One row of the side-by-side layout; a missing half is null. */
export interface SplitRow {
  left: DiffLine | null;
  right: DiffLine | null;
}

export type Side = "old" | "new";

/** Where a comment sits: a side of the diff and a line number on it. */
export interface Anchor {
  side: Side;
  line: number;
}

const HUNK_HEADER = /^@@ -(\d+)(?:,\d+)? \+(\d+)(?:,\d+)? @@/;

/**
 * Hunks in order; the file-header lines before the first hunk are skipped, so
 * a binary file, a mode change or an empty answer gives no hunks.
 */
export function parseUnifiedDiff(text: string): DiffHunk[] {
  const pieces = text.split("\n");
  if (text.endsWith("\n")) pieces.pop();
  const hunks: DiffHunk[] = [];
  let hunk: DiffHunk | null = null;
  let oldNo = 0;
  let newNo = 0;
  for (const line of pieces) {
    if (line.startsWith("@@")) {
      const m = HUNK_HEADER.exec(line);
      if (m) {
        hunk = { header: line, lines: [] };
        hunks.push(hunk);
        oldNo = Number(m[1]);
        newNo = Number(m[2]);
        continue;
      }
    }
    if (hunk === null) continue;
    // Inside a hunk every line carries a sign or a space, so an unsigned
    // "diff --git" can only open the next file of a text holding several;
    // its header lines ("---", "+++") must not be read as changed lines.
    if (line.startsWith("diff --git ")) {
      hunk = null;
      continue;
    }
    const sign = line[0];
    if (sign === "\\") continue;
    if (sign === "+") {
      hunk.lines.push({ type: "add", oldNo: null, newNo: newNo++, text: line.slice(1) });
    } else if (sign === "-") {
      hunk.lines.push({ type: "del", oldNo: oldNo++, newNo: null, text: line.slice(1) });
    } else {
      hunk.lines.push({ type: "context", oldNo: oldNo++, newNo: newNo++, text: sign === " " ? line.slice(1) : line });
    }
  }
  return hunks;
}

/** Removed lines pair with the added lines that follow them, row by row, until the next context line. */
export function pairSplitRows(hunk: DiffHunk): SplitRow[] {
  const rows: SplitRow[] = [];
  let left: DiffLine[] = [];
  let right: DiffLine[] = [];
  const flush = () => {
    const n = Math.max(left.length, right.length);
    for (let i = 0; i < n; i++) rows.push({ left: left[i] ?? null, right: right[i] ?? null });
    left = [];
    right = [];
  };
  for (const line of hunk.lines) {
    if (line.type === "del") left.push(line);
    else if (line.type === "add") right.push(line);
    else {
      flush();
      rows.push({ left: line, right: line });
    }
  }
  flush();
  return rows;
}

function linesOf(text: string): string[] {
  return text === "" ? [] : text.split("\n");
}

/** An edit's old and new text as one hunk that removes every old line and adds every new one. */
export function wholeTextDiff(oldText: string, newText: string): string {
  const removed = linesOf(oldText);
  const added = linesOf(newText);
  return [
    `@@ -1,${removed.length} +1,${added.length} @@`,
    ...removed.map((l) => `-${l}`),
    ...added.map((l) => `+${l}`),
  ].join("\n");
}

/** A removed line is commented on its old side, every other line on its new side. */
export function anchorOf(line: DiffLine): Anchor {
  return line.type === "del" ? { side: "old", line: line.oldNo! } : { side: "new", line: line.newNo! };
}

export function sameAnchor(a: Anchor, b: Anchor): boolean {
  return a.side === b.side && a.line === b.line;
}
