import { describe, expect, it } from "vitest";

import { newestWins } from "./newest-wins";

describe("newestWins", () => {
  // Three loads started in order; they come back in the given order.
  it.each<[string, number[], number[]]>([
    ["in order", [0, 1, 2], [0, 1, 2]],
    ["the newest first", [2, 1, 0], [2]],
    ["an older one between", [1, 0, 2], [1, 2]],
  ])("answers back %s: applied %j", async (_what, order, applied) => {
    const pending: ((v: number) => void)[] = [];
    const got: number[] = [];
    let next = 0;
    const reload = newestWins(
      () => new Promise<number>((resolve) => pending.push(() => resolve(next))),
      (v) => got.push(v),
    );
    const runs = [reload(), reload(), reload()];
    for (const i of order) {
      next = i;
      pending[i](i);
      await runs[i];
    }
    expect(got).toEqual(applied);
  });

  it("a failed load rejects and leaves the next answer free to apply", async () => {
    let fail = true;
    const got: string[] = [];
    const reload = newestWins(async () => {
      if (fail) throw new Error("down");
      return "lists";
    }, (v) => got.push(v));
    await expect(reload()).rejects.toThrow("down");
    fail = false;
    await expect(reload()).resolves.toBe(true);
    expect(got).toEqual(["lists"]);
  });
});
