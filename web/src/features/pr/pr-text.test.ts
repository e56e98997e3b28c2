import { describe, expect, it } from "vitest";

import type { AutofixMode, PrCheck, PrPhase, PrStatus } from "@/core/types";

import { autofixNotice, checksSummary, isWebUrl } from "./pr-text";

const check = (bucket: PrCheck["bucket"]): PrCheck => ({ name: "ci", bucket, state: "X", url: null, workflow: null });

describe("checksSummary", () => {
  it.each<[PrStatus["rollup"], PrCheck["bucket"][], string]>([
    ["success", ["success", "success", "skipped"], "All 2 checks passing"],
    ["success", ["success"], "All 1 checks passing"],
    ["pending", ["pending", "success", "success", "skipped"], "1 of 3 checks running"],
    ["failure", ["failure", "success", "success"], "1 of 3 checks failing"],
    ["none", [], "No checks"],
  ])("roll-up %s over %j: %s", (rollup, buckets, text) => {
    expect(checksSummary({ rollup, checks: buckets.map(check) })).toBe(text);
  });
});

describe("autofixNotice", () => {
  it.each<[PrPhase, AutofixMode, number, string | null]>([
    ["fixing", "auto", 0, "Autofixing…"],
    ["fixing", "super", 1, "Superfixing…"],
    ["fixing", "off", 0, "Autofixing…"],
    ["awaiting_push", "auto", 0, "Fixed & committed — push to re-run the pipeline"],
    ["exhausted", "super", 5, "Superfix stopped after 5 attempts"],
    ["idle", "super", 0, null],
    ["running", "auto", 0, null],
    ["passing", "auto", 0, null],
    ["failing", "auto", 2, null],
  ])("%s with %s after %i attempts", (phase, mode, attempts, text) => {
    expect(autofixNotice(phase, mode, attempts)?.text ?? null).toBe(text);
  });
});

it.each<[unknown, boolean]>([
  ["https://github.com/o/r/pull/1", true],
  ["http://ci.example.com/run/3", true],
  ["javascript:alert(1)", false],
  ["file:///etc/passwd", false],
  ["/o/r/pull/1", false],
  ["", false],
  [null, false],
])("isWebUrl(%j) is %s", (url, ok) => {
  expect(isWebUrl(url)).toBe(ok);
});
