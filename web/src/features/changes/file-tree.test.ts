import { describe, expect, it } from "vitest";

import { buildFileTree, formatFileSize, textLines, type FileTreeNode } from "./file-tree";

const outline = (nodes: FileTreeNode[]): unknown[] =>
  nodes.map((n) => (n.isFile ? n.path : { [n.path]: outline(n.children) }));

describe("buildFileTree", () => {
  it.each<[string, string[], unknown[]]>([
    ["nothing listed", [], []],
    [
      "folders first, then files by name, at every depth",
      ["src/a.txt", "src/lib/b.txt", "README.md", "a.txt"],
      [{ src: [{ "src/lib": ["src/lib/b.txt"] }, "src/a.txt"] }, "a.txt", "README.md"],
    ],
    ["paths of one folder share its node", ["x/1", "x/2", "x/y/3"], [{ x: [{ "x/y": ["x/y/3"] }, "x/1", "x/2"] }]],
  ])("%s", (_what, paths, tree) => {
    expect(outline(buildFileTree(paths))).toEqual(tree);
  });

  it("names a node by its last segment", () => {
    const [src] = buildFileTree(["src/lib/b.txt"]);
    expect([src.name, src.children[0].name, src.children[0].children[0].name]).toEqual(["src", "lib", "b.txt"]);
  });
});

it.each([
  [0, "0 B"],
  [1023, "1023 B"],
  [1024, "1.0 KB"],
  [1536, "1.5 KB"],
  [2048, "2.0 KB"],
  [1024 * 1024 - 1, "1024.0 KB"],
  [3_145_728, "3.0 MB"],
])("formatFileSize(%i) is %s", (bytes, text) => {
  expect(formatFileSize(bytes)).toBe(text);
});

it.each<[string, string, string[]]>([
  ["an empty file is one empty line", "", [""]],
  ["one line ending with a newline is one line", "one\n", ["one"]],
  ["no final newline", "a\nb", ["a", "b"]],
  ["an empty last line before the final newline stays", "a\n\n", ["a", ""]],
])("textLines: %s", (_what, content, lines) => {
  expect(textLines(content)).toEqual(lines);
});
