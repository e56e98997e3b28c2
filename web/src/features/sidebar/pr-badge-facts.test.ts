import { describe, expect, it } from "vitest";

import type { PrCheck, PrStatus } from "@/core/types";

import { prBadgeFacts } from "./pr-badge-facts";

const checks = (...buckets: PrCheck["bucket"][]): PrCheck[] =>
  buckets.map((bucket, i) => ({ name: `c${i}`, bucket, state: "", url: null, workflow: null }));

const pr = (state: string, rollup: PrStatus["rollup"], list: PrCheck[]): PrStatus => ({
  number: 7,
  url: "https://github.com/o/r/pull/7",
  state,
  head_branch: "b",
  head_sha: "s",
  checks: list,
  rollup,
});

describe("prBadgeFacts", () => {
  it.each<[string, PrStatus, number, number, string]>([
    ["two of five failing, skipped not counted", pr("OPEN", "failure", checks("failure", "failure", "success", "pending", "success", "skipped")), 2, 5, "PR #7 — 2 of 5 checks failing"],
    ["all passing", pr("OPEN", "success", checks("success", "skipped")), 0, 1, "PR #7 — checks passing"],
    ["running", pr("OPEN", "pending", checks("pending")), 0, 1, "PR #7 — checks running"],
    ["all skipped", pr("OPEN", "none", checks("skipped", "skipped")), 0, 0, "PR #7 — checks none"],
    ["merged names its state", pr("MERGED", "failure", checks("failure")), 1, 1, "PR #7 — merged"],
    ["closed names its state", pr("CLOSED", "success", []), 0, 0, "PR #7 — closed"],
  ])("%s", (_, status, failing, counted, tooltip) => {
    expect(prBadgeFacts(status)).toEqual({ failing, counted, tooltip });
  });
});
