// @vitest-environment node
import { describe, expect, it, vi } from "vitest";

import { keepSubscriptions, type Unsubscribe } from "./subscriptions";

const flush = () => new Promise((r) => setTimeout(r, 0));

/** A subscription settled by hand, with a count of its unsubscribes. */
function subscription() {
  const unsubscribe = vi.fn();
  let settle!: (ok: boolean) => void;
  const promise = new Promise<Unsubscribe>((resolve, reject) => {
    settle = (ok) => (ok ? resolve(unsubscribe) : reject(new Error("refused")));
  });
  return { promise, unsubscribe, settle };
}

describe("keepSubscriptions", () => {
  // For each subscription: whether it goes live (or fails) before or after the end.
  it.each<[string, ("live" | "late" | "failed" | "pending")[], number[]]>([
    ["live ones are ended once, at the end", ["live", "live"], [1, 1]],
    ["one that goes live after the end is ended at once", ["live", "late"], [1, 1]],
    ["a failed one is left alone", ["failed", "live"], [0, 1]],
    ["one still on its way is not ended yet", ["pending", "live"], [0, 1]],
  ])("%s", async (_what, when, ended) => {
    const subs = when.map(subscription);
    const end = keepSubscriptions(subs.map((s) => s.promise));
    when.forEach((w, i) => (w === "live" ? subs[i].settle(true) : w === "failed" ? subs[i].settle(false) : undefined));
    await flush();
    expect(subs.map((s) => s.unsubscribe.mock.calls.length)).toEqual(when.map(() => 0));
    end();
    when.forEach((w, i) => w === "late" && subs[i].settle(true));
    await flush();
    end();
    expect(subs.map((s) => s.unsubscribe.mock.calls.length)).toEqual(ended);
  });
});
