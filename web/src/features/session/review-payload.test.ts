import { describe, expect, it } from "vitest";

import type { ReviewPayload } from "@/ui/diff/review-message";

import { fileNameOf, reviewCountsText } from "./review-payload";

describe("review card texts", () => {
  it.each<[string[], string]>([
    [["a"], "1 comment · 1 file"],
    [["a", "a"], "2 comments · 1 file"],
    [["a", "b", "a"], "3 comments · 2 files"],
  ])("comments on %j read %j", (files, text) => {
    const payload: ReviewPayload = { $kind: "review", v: 1, comments: files.map((file, i) => ({ file, line: i + 1, text: "t" })) };
    expect(reviewCountsText(payload)).toBe(text);
  });

  it.each([
    ["src/features/a.ts", "a.ts"],
    ["README.md", "README.md"],
  ])("%s is labelled %s", (path, name) => {
    expect(fileNameOf(path)).toBe(name);
  });
});
