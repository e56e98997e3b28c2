import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const workspaceFileDiff = vi.fn<(workspaceId: string, path: string) => Promise<string>>();
vi.mock("@/core/api", () => ({ CoreApi: { workspaceFileDiff: (w: string, p: string) => workspaceFileDiff(w, p) } }));

const { askDiffEarly, fetchDiff } = await import("./diff-texts");

describe("a diff asked for at the press", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    workspaceFileDiff.mockReset();
    workspaceFileDiff.mockImplementation(async (_w, p) => `diff of ${p} #${workspaceFileDiff.mock.calls.length}`);
  });
  afterEach(() => vi.useRealTimers());

  it.each([
    { name: "is the one the view takes, asked once", waitMs: 200, texts: ["diff of a #1", "diff of a #2"], calls: 2 },
    { name: "is not taken once it is old: the view asks anew", waitMs: 1500, texts: ["diff of a #2", "diff of a #3"], calls: 3 },
  ])("$name", async ({ waitMs, texts, calls }) => {
    askDiffEarly("w", "a");
    vi.advanceTimersByTime(waitMs);
    // The second read of the same file is a request of its own: the early one is taken once.
    expect([await fetchDiff("w", "a"), await fetchDiff("w", "a")]).toEqual(texts);
    expect(workspaceFileDiff).toHaveBeenCalledTimes(calls);
  });

  it("is asked for once when the file is pressed twice", async () => {
    askDiffEarly("w", "a");
    askDiffEarly("w", "a");
    expect(await fetchDiff("w", "a")).toBe("diff of a #1");
    expect(workspaceFileDiff).toHaveBeenCalledTimes(1);
  });

  it("is kept apart by workspace and file, and its failure reaches the taker alone", async () => {
    workspaceFileDiff.mockImplementation(async (w, p) => {
      if (p === "bad") throw new Error("gone");
      return `${w}:${p}`;
    });
    askDiffEarly("w", "bad");
    askDiffEarly("w", "a");
    expect(await fetchDiff("v", "a")).toBe("v:a");
    expect(await fetchDiff("w", "a")).toBe("w:a");
    await expect(fetchDiff("w", "bad")).rejects.toThrow("gone");
    expect(workspaceFileDiff).toHaveBeenCalledTimes(3);
  });
});
