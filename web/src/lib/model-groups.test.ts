import { describe, expect, it } from "vitest";

import { groupModels, modelDisplayName, modelGroupOf } from "./model-groups";

describe("model grouping", () => {
  it.each([
    ["its own group wins", { value: "a/b", name: "X/Y", group: "Mine" }, "Mine", "Y"],
    ["provider in the name", { value: "x", name: "Anthropic/Claude Sonnet" }, "Anthropic", "Claude Sonnet"],
    ["the last slash of the name", { value: "x", name: "a/b / c" }, "a/b ", "c"],
    ["provider in the value", { value: "openai/gpt-5", name: "GPT-5" }, "openai", "GPT-5"],
    ["a leading slash is no provider", { value: "/odd", name: "/Odd" }, "Models", "Odd"],
    ["neither", { value: "plain", name: "Plain" }, "Models", "Plain"],
    ["an empty group counts as none", { value: "p/m", name: "M", group: "" }, "p", "M"],
  ])("%s", (_, choice, group, name) => {
    expect(modelGroupOf(choice)).toBe(group);
    expect(modelDisplayName(choice)).toBe(name);
  });

  it("keeps the order of first appearance and the order inside groups", () => {
    const list = [
      { value: "b/1", name: "one" },
      { value: "a/2", name: "two" },
      { value: "b/3", name: "three" },
    ];
    expect(groupModels(list).map((g) => [g.group, g.items.map((i) => i.name)])).toEqual([
      ["b", ["one", "three"]],
      ["a", ["two"]],
    ]);
  });
});
