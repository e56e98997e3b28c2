import { describe, expect, it } from "vitest";

import type { FileChange } from "@/core/types";

import { changesSignature, hiddenFilesText, lastTurnPaths, scopeFiles, type Scope } from "./scope";

const change = (path: string, insertions = 1, deletions = 0): FileChange => ({ path, status: "modified", insertions, deletions });
const changes = [change("a.txt"), change("src/a.txt"), change("src/b.txt")];

describe("lastTurnPaths", () => {
  it.each<[string, string[] | null, string[]]>([
    ["no last turn", null, []],
    ["a relative path", ["src/b.txt"], ["src/b.txt"]],
    ["an absolute path matches its relative path, and a top-level file of that name", ["/home/u/repo/src/a.txt"], ["a.txt", "src/a.txt"]],
    ["an edited file with no change is not in the set", ["docs/x.md"], []],
    ["a path that only ends with the same letters does not match", ["/r/xsrc/b.txt", "ba.txt"], []],
  ])("%s", (_what, files, paths) => {
    expect([...lastTurnPaths(changes, files && { files })].sort()).toEqual(paths);
  });
});

describe("scopeFiles", () => {
  it.each<[string, Scope, string[], string[], Scope, string[], number]>([
    ["turn with edited files narrows", "turn", ["src/b.txt"], [], "turn", ["src/b.txt"], 2],
    ["turn with an empty set shows all", "turn", [], [], "all", ["a.txt", "src/a.txt", "src/b.txt"], 0],
    ["all shows all", "all", ["src/b.txt"], [], "all", ["a.txt", "src/a.txt", "src/b.txt"], 0],
    ["the list's order is kept", "turn", ["src/b.txt", "a.txt"], [], "turn", ["a.txt", "src/b.txt"], 1],
    ["a kept file stays beside the turn's, in the list's order", "turn", ["src/b.txt"], ["a.txt"], "turn", ["a.txt", "src/b.txt"], 1],
    ["a kept file alone does not narrow", "turn", [], ["a.txt"], "all", ["a.txt", "src/a.txt", "src/b.txt"], 0],
    ["a kept path that is not changed shows nothing", "turn", ["src/b.txt"], ["gone.txt"], "turn", ["src/b.txt"], 2],
  ])("%s", (_what, chosen, turn, kept, scope, shown, hidden) => {
    const out = scopeFiles(changes, chosen, new Set(turn), new Set(kept));
    expect([out.scope, out.shown.map((c) => c.path), out.hidden]).toEqual([scope, shown, hidden]);
  });
});

it("the signature changes with any count", () => {
  expect(changesSignature([change("a", 2, 1), change("b", 0, 3)])).toBe("a:2/1,b:0/3");
  expect(changesSignature([])).toBe("");
});

it.each([
  [1, "1 file from earlier turns hidden —"],
  [3, "3 files from earlier turns hidden —"],
])("hidden count %i", (n, text) => {
  expect(hiddenFilesText(n)).toBe(text);
});
