import { describe, expect, it } from "vitest";

import { formatReviewMessage, parseReviewPayload, type ReviewComment } from "./review-message";

const comment = (over: Partial<ReviewComment>): ReviewComment => ({
  id: "id",
  file: "src/app.txt",
  side: "new",
  line: 12,
  lineText: "return x;",
  text: "use y here",
  ...over,
});

describe("formatReviewMessage", () => {
  it.each<[string, ReviewComment[], string]>([
    [
      "one comment on a new line",
      [comment({})],
      [
        "I reviewed your latest changes in the diff view and left 1 inline comment. Address each one, then briefly summarize what you changed.",
        "",
        "1. src/app.txt, line 12 (new side)",
        "   Line content: return x;",
        "   Comment: use y here",
      ].join("\n"),
    ],
    [
      "a removed line, a blank line and a comment with line breaks",
      [
        comment({ file: "a.txt", side: "old", line: 3, lineText: "  gone  ", text: "why?" }),
        comment({ file: "lib/b.txt", line: 8, lineText: " \t", text: "first\nsecond" }),
      ],
      [
        "I reviewed your latest changes in the diff view and left 2 inline comments. Address each one, then briefly summarize what you changed.",
        "",
        "1. a.txt, line 3 (removed/old side)",
        "   Line content: gone",
        "   Comment: why?",
        "2. lib/b.txt, line 8 (new side)",
        "   Line content: (blank line)",
        "   Comment: first\nsecond",
      ].join("\n"),
    ],
  ])("%s", (_what, comments, sent) => {
    expect(formatReviewMessage(comments).sent).toBe(sent);
  });

  it("displays compact JSON without side or line text, keys in order", () => {
    const { display } = formatReviewMessage([comment({ side: "old" }), comment({ file: "b", line: 1, text: "t" })]);
    expect(display).toBe(
      '{"$kind":"review","v":1,"comments":[{"file":"src/app.txt","line":12,"text":"use y here"},{"file":"b","line":1,"text":"t"}]}',
    );
  });
});

describe("parseReviewPayload", () => {
  it("reads back what formatReviewMessage displays", () => {
    const { display } = formatReviewMessage([comment({ text: 'say "hi"\nok' })]);
    expect(parseReviewPayload(display)).toEqual({
      $kind: "review",
      v: 1,
      comments: [{ file: "src/app.txt", line: 12, text: 'say "hi"\nok' }],
    });
  });

  it.each([
    ["plain text", "please fix the tests"],
    ["not valid JSON", '{"$kind":"review",'],
    ["a line that is not a number", '{"$kind":"review","v":1,"comments":[{"file":"a","line":"3","text":"x"}]}'],
    ["a comment without text", '{"$kind":"review","v":1,"comments":[{"file":"a","line":3}]}'],
    ["another kind", '{"$kind":"note","v":1,"comments":[]}'],
    ["no comments list", '{"$kind":"review","v":1}'],
    ["a space before the kind key", '{ "$kind":"review","v":1,"comments":[]}'],
    ["the kind key not first", '{"v":1,"$kind":"review","comments":[]}'],
  ])("%s is an ordinary message", (_what, display) => {
    expect(parseReviewPayload(display)).toBeNull();
  });
});
