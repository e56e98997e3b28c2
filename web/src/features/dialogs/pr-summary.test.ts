import { describe, expect, it } from "vitest";

import { groupPrs, type PrBucket, type PrSummary } from "./pr-summary";

const pr = (number: number, bucket: PrBucket): PrSummary => ({
  number,
  title: `PR ${number}`,
  url: `https://github.com/o/r/pull/${number}`,
  author: "octo",
  authorAvatar: null,
  repo: "o/r",
  headRef: `h${number}`,
  baseRef: "main",
  isFork: false,
  isDraft: false,
  updatedAt: "2024-01-01T00:00:00Z",
  bucket,
});

describe("groupPrs", () => {
  it.each<[string, PrSummary[], string[]]>([
    ["nothing open", [], []],
    [
      "fixed group order, the core's order inside each",
      [pr(5, "assigned"), pr(3, "review_requested"), pr(9, "mine"), pr(1, "review_requested"), pr(2, "mine")],
      ["Your pull requests: 9,2", "Review requested: 3,1", "Assigned to you: 5"],
    ],
    ["empty groups left out", [pr(4, "assigned")], ["Assigned to you: 4"]],
  ])("%s", (_, prs, shown) => {
    expect(groupPrs(prs).map((g) => `${g.heading}: ${g.prs.map((p) => p.number).join(",")}`)).toEqual(shown);
  });
});
