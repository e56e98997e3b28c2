import { describe, expect, it } from "vitest";

import { anchorOf, pairSplitRows, parseUnifiedDiff, wholeTextDiff, type DiffHunk, type DiffLine } from "./diff-parse";

const add = (newNo: number, text: string): DiffLine => ({ type: "add", oldNo: null, newNo, text });
const del = (oldNo: number, text: string): DiffLine => ({ type: "del", oldNo, newNo: null, text });
const ctx = (oldNo: number, newNo: number, text: string): DiffLine => ({ type: "context", oldNo, newNo, text });

const gitHeader = "diff --git a/src/app.txt b/src/app.txt\nindex 1111111..2222222 100644\n--- a/src/app.txt\n+++ b/src/app.txt\n";

describe("parseUnifiedDiff", () => {
  it.each<[string, string, DiffHunk[]]>([
    ["an empty answer has no hunks", "", []],
    ["a binary file has no hunks", "diff --git a/x.png b/x.png\nindex 1..2 100644\nBinary files a/x.png and b/x.png differ\n", []],
    ["a mode change has no hunks", "diff --git a/run.sh b/run.sh\nold mode 100644\nnew mode 100755\n", []],
    [
      "a modified file: header lines skipped, numbers from the hunk header",
      `${gitHeader}@@ -1,3 +1,3 @@\n first\n-second\n+2nd\n third\n`,
      [{ header: "@@ -1,3 +1,3 @@", lines: [ctx(1, 1, "first"), del(2, "second"), add(2, "2nd"), ctx(3, 3, "third")] }],
    ],
    [
      "a header without counts starts both counters at its numbers",
      "@@ -5 +5 @@\n-a\n+b\n",
      [{ header: "@@ -5 +5 @@", lines: [del(5, "a"), add(5, "b")] }],
    ],
    [
      "a function name after the header stays part of it",
      "@@ -10,7 +12,8 @@ function main() {\n x\n",
      [{ header: "@@ -10,7 +12,8 @@ function main() {", lines: [ctx(10, 12, "x")] }],
    ],
    [
      "git's no-newline note adds no row and moves no counter",
      "@@ -1 +1 @@\n-old\n\\ No newline at end of file\n+new\n\\ No newline at end of file\n",
      [{ header: "@@ -1 +1 @@", lines: [del(1, "old"), add(1, "new")] }],
    ],
    [
      "an empty line inside a hunk is an empty context line that takes both numbers",
      "@@ -3,3 +3,3 @@\n a\n\n b\n",
      [{ header: "@@ -3,3 +3,3 @@", lines: [ctx(3, 3, "a"), ctx(4, 4, ""), ctx(5, 5, "b")] }],
    ],
    [
      "an untracked file comes as an added whole",
      "diff --git a/new.txt b/new.txt\nnew file mode 100644\n--- /dev/null\n+++ b/new.txt\n@@ -0,0 +1,2 @@\n+one\n+two\n",
      [{ header: "@@ -0,0 +1,2 @@", lines: [add(1, "one"), add(2, "two")] }],
    ],
    [
      "a renamed file parses like any other",
      "diff --git a/old.txt b/new.txt\nsimilarity index 80%\nrename from old.txt\nrename to new.txt\n--- a/old.txt\n+++ b/new.txt\n@@ -1,2 +1,2 @@\n keep\n-was\n+is\n",
      [{ header: "@@ -1,2 +1,2 @@", lines: [ctx(1, 1, "keep"), del(2, "was"), add(2, "is")] }],
    ],
    [
      "two hunks keep their own numbering",
      "@@ -1,1 +1,1 @@\n-a\n+b\n@@ -20,2 +20,3 @@\n c\n+d\n e\n",
      [
        { header: "@@ -1,1 +1,1 @@", lines: [del(1, "a"), add(1, "b")] },
        { header: "@@ -20,2 +20,3 @@", lines: [ctx(20, 20, "c"), add(21, "d"), ctx(21, 22, "e")] },
      ],
    ],
    [
      "inside a hunk, lines beginning with --- or +++ are changed lines",
      "@@ -1,1 +1,1 @@\n--- a rule\n+++ a plus\n",
      [{ header: "@@ -1,1 +1,1 @@", lines: [del(1, "-- a rule"), add(1, "++ a plus")] }],
    ],
    [
      "in a text of two files, the second file's header lines are not rows",
      "@@ -1 +1 @@\n-a\n+b\ndiff --git a/y b/y\nindex 1..2 100644\n--- a/y\n+++ b/y\n@@ -4 +4 @@\n-c\n+d\n",
      [
        { header: "@@ -1 +1 @@", lines: [del(1, "a"), add(1, "b")] },
        { header: "@@ -4 +4 @@", lines: [del(4, "c"), add(4, "d")] },
      ],
    ],
    ["a line that merely begins with @@ is no header", "@@ not a header\n", []],
  ])("%s", (_what, text, hunks) => {
    expect(parseUnifiedDiff(text)).toEqual(hunks);
  });

  it("ends on the diff's last line, numbered within the ranges the header states", () => {
    const [hunk] = parseUnifiedDiff("@@ -7,3 +7,4 @@\n a\n+b\n c\n d\n");
    const last = hunk.lines[hunk.lines.length - 1];
    expect(last).toEqual(ctx(9, 10, "d"));
    expect(last.oldNo!).toBeLessThanOrEqual(7 + 3 - 1);
    expect(last.newNo!).toBeLessThanOrEqual(7 + 4 - 1);
  });
});

describe("pairSplitRows", () => {
  const hunk = (lines: DiffLine[]): DiffHunk => ({ header: "@@ -1 +1 @@", lines });
  it.each<[string, DiffLine[], [DiffLine | null, DiffLine | null][]]>([
    ["a replaced line pairs its two sides", [del(7, "a"), add(9, "b")], [[del(7, "a"), add(9, "b")]]],
    [
      "more removed than added lines leave the right side empty",
      [del(1, "a"), del(2, "b"), add(1, "c")],
      [[del(1, "a"), add(1, "c")], [del(2, "b"), null]],
    ],
    [
      "a context line flushes the queues and stands on both sides",
      [add(1, "x"), ctx(1, 2, "k"), del(2, "y")],
      [[null, add(1, "x")], [ctx(1, 2, "k"), ctx(1, 2, "k")], [del(2, "y"), null]],
    ],
    ["an empty hunk has no rows", [], []],
  ])("%s", (_what, lines, rows) => {
    expect(pairSplitRows(hunk(lines)).map((r) => [r.left, r.right])).toEqual(rows);
  });

  it("a removed and an added line in one row keep their own anchors", () => {
    const [row] = pairSplitRows(hunk([del(7, "a"), add(9, "b")]));
    expect([anchorOf(row.left!), anchorOf(row.right!)]).toEqual([
      { side: "old", line: 7 },
      { side: "new", line: 9 },
    ]);
  });

  it("a context line anchors on the new side in both layouts", () => {
    const line = ctx(4, 6, "same");
    const [row] = pairSplitRows(hunk([line]));
    expect(anchorOf(row.right!)).toEqual({ side: "new", line: 6 });
    expect(anchorOf(line)).toEqual({ side: "new", line: 6 });
  });
});

describe("wholeTextDiff", () => {
  it.each([
    ["a changed one-liner", "a", "b", "@@ -1,1 +1,1 @@\n-a\n+b"],
    ["a new file", "", "x\ny", "@@ -1,0 +1,2 @@\n+x\n+y"],
    ["a removed text", "x\ny", "", "@@ -1,2 +1,0 @@\n-x\n-y"],
    ["no lines are matched up", "k\nold", "k\nnew", "@@ -1,2 +1,2 @@\n-k\n-old\n+k\n+new"],
  ])("%s", (_what, oldText, newText, diff) => {
    expect(wholeTextDiff(oldText, newText)).toBe(diff);
  });

  it("parses back into rows numbered from 1 on both sides", () => {
    expect(parseUnifiedDiff(wholeTextDiff("a\nb", "c"))).toEqual([
      { header: "@@ -1,2 +1,1 @@", lines: [del(1, "a"), del(2, "b"), add(1, "c")] },
    ]);
  });
});
