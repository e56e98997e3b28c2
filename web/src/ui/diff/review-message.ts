// Review comments leave the diff view as one chat message with two faces: the
// display text is a small JSON record the transcript draws as a "Review
// feedback" card, the sent text is the prose the agent reads.
import type { Side } from "./diff-parse";

export interface ReviewComment {
  id: string;
  /** The file's path relative to the workspace. */
  file: string;
  side: Side;
  line: number;
  /** The commented diff line as it read when the comment was made, without its sign. */
  lineText: string;
  text: string;
}

export interface ReviewPayload {
  $kind: "review";
  v: 1;
  comments: { file: string; line: number; text: string }[];
}

export interface ReviewMessage {
  display: string;
  sent: string;
}

const plural = (n: number, word: string) => (n === 1 ? word : `${word}s`);

export function formatReviewMessage(comments: readonly ReviewComment[]): ReviewMessage {
  const payload: ReviewPayload = {
    $kind: "review",
    v: 1,
    comments: comments.map((c) => ({ file: c.file, line: c.line, text: c.text })),
  };
  const n = comments.length;
  const lines = [
    `I reviewed your latest changes in the diff view and left ${n} ${plural(n, "inline comment")}. ` +
      "Address each one, then briefly summarize what you changed.",
    "",
  ];
  comments.forEach((c, i) => {
    const content = c.lineText.trim();
    lines.push(
      `${i + 1}. ${c.file}, line ${c.line} (${c.side === "old" ? "removed/old" : "new"} side)`,
      `   Line content: ${content === "" ? "(blank line)" : content}`,
      `   Comment: ${c.text}`,
    );
  });
  return { display: JSON.stringify(payload), sent: lines.join("\n") };
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The review a display text stands for, or null when it is an ordinary message. */
export function parseReviewPayload(display: string): ReviewPayload | null {
  if (!display.startsWith('{"$kind"')) return null;
  let value: unknown;
  try {
    value = JSON.parse(display);
  } catch {
    return null;
  }
  if (!isObject(value) || value.$kind !== "review" || !Array.isArray(value.comments)) return null;
  const comments: ReviewPayload["comments"] = [];
  for (const c of value.comments) {
    if (!isObject(c) || typeof c.file !== "string" || typeof c.line !== "number" || typeof c.text !== "string")
      return null;
    comments.push({ file: c.file, line: c.line, text: c.text });
  }
  return { $kind: "review", v: 1, comments };
}
