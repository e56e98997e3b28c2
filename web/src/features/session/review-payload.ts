// The texts of the transcript's review feedback card, read from the review
// message's payload (the diff review writes it, and reads it back).
import type { ReviewPayload } from "@/ui/diff/review-message";

import { counted } from "./transcript-logic";

/** "3 comments · 2 files". */
export function reviewCountsText(payload: ReviewPayload): string {
  const files = new Set(payload.comments.map((c) => c.file)).size;
  return `${counted(payload.comments.length, "comment")} · ${counted(files, "file")}`;
}

/** The last segment of a path, as the card labels a comment. */
export function fileNameOf(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}
