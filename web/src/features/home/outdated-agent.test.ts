import { describe, expect, it } from "vitest";

import type { ToolReport } from "@/core/types";

import { outdatedAgent, outdatedAgentNotice } from "./outdated-agent";

const found: ToolReport = { found: true, path: "/usr/bin/opencode", version: "1.18.33", testedVersion: "1.19.5", outdated: true };

describe("outdatedAgent", () => {
  it.each<[string, ToolReport, ReturnType<typeof outdatedAgent>]>([
    ["older than the tested release", found, { found: "1.18.33", tested: "1.19.5" }],
    ["the tested release", { ...found, version: "1.19.5", outdated: false }, null],
    ["not found", { ...found, found: false, path: null, version: null, outdated: false }, null],
    // The core judges; a report without the versions to name shows nothing.
    ["no version read", { ...found, version: null }, null],
    ["no tested release", { ...found, testedVersion: null }, null],
  ])("%s", (_, report, expected) => {
    expect(outdatedAgent(report)).toEqual(expected);
  });

  it("names both versions and the way to update", () => {
    expect(outdatedAgentNotice(found)).toEqual({
      title: "opencode 1.18.33 is older than 1.19.5, the version Grovekeep is tested with",
      description: "Update with: npm install -g opencode-ai",
    });
    expect(outdatedAgentNotice({ ...found, outdated: false })).toBeNull();
  });
});
