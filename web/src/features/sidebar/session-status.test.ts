import { describe, expect, it } from "vitest";

import type { PrPhase, SessionPayload } from "@/core/types";

import { sessionStatusOf } from "./session-status";

const session = (over: Partial<SessionPayload>): SessionPayload => ({
  workspaceId: "w",
  activity: "idle",
  awaitingInput: false,
  needsAttention: false,
  error: null,
  ...over,
});

const everything = { activity: "working", awaitingInput: true, needsAttention: true, error: "boom" } as const;

describe("sessionStatusOf", () => {
  it.each<[string, SessionPayload | undefined, PrPhase | undefined, string | null, string | null]>([
    ["no payload", undefined, undefined, null, null],
    ["idle", session({}), "idle", null, null],
    ["waiting beats all else", session(everything), "exhausted", "Waiting for you", "Waiting for you"],
    ["waiting while the turn runs on", session({ activity: "working", awaitingInput: true }), undefined, "Waiting for you", "Waiting for you"],
    ["waiting while CI is being fixed", session({ activity: "working", awaitingInput: true }), "fixing", "Waiting for you", "Waiting for you"],
    ["working beats attention and errors", session({ ...everything, awaitingInput: false }), "exhausted", "Working…", "Working"],
    ["working while CI is being fixed", session({ activity: "working" }), "fixing", "Fixing CI…", "Working"],
    ["waiting beats attention", session({ ...everything, activity: "idle" }), "exhausted", "Waiting for you", "Waiting for you"],
    ["attention beats a paused autofix", session({ needsAttention: true, error: "x" }), "exhausted", "Ready for review", "Finished — unseen"],
    ["a paused autofix beats the last error", session({ error: "x" }), "exhausted", "Autofix paused", "Autofix paused"],
    ["the last turn failed", session({ error: "x" }), "failing", "Last turn failed", "Last turn failed"],
    ["an empty error is no error", session({ error: "" }), undefined, null, null],
    ["no session but a paused autofix", undefined, "exhausted", "Autofix paused", "Autofix paused"],
  ])("%s", (_, payload, phase, label, iconLabel) => {
    const status = sessionStatusOf(payload, phase);
    expect([status.label, status.iconLabel]).toEqual([label, iconLabel]);
  });
});
