import { describe, expect, it } from "vitest";

import type { ConfigChoice } from "@/core/chat-types";

import { shownChoices, syncedCatalog } from "./model-catalog";

const choice = (value: string, name: string, group: string | null = null): ConfigChoice => ({
  value,
  name,
  description: null,
  group,
});

const a = choice("anthropic/sonnet", "Anthropic/Claude Sonnet");
const b = choice("openai/gpt", "GPT", "OpenAI");
const c = choice("local", "Local");

describe("syncedCatalog", () => {
  it.each([
    ["nothing stored", [], [a, b, c], ["Anthropic", "OpenAI", "Models"]],
    ["the same list", [{ value: a.value, name: a.name, group: "Anthropic" }], [a], null],
    ["the same list, stored group differs", [{ value: a.value, name: a.name, group: "Other" }], [a], null],
    ["a renamed model", [{ value: a.value, name: "old", group: "Anthropic" }], [a], ["Anthropic"]],
    ["another order", [
      { value: b.value, name: b.name, group: "OpenAI" },
      { value: a.value, name: a.name, group: "Anthropic" },
    ], [a, b], ["Anthropic", "OpenAI"]],
    ["a longer stored list", [
      { value: a.value, name: a.name, group: "Anthropic" },
      { value: b.value, name: b.name, group: "OpenAI" },
    ], [a], ["Anthropic"]],
    ["no choices", [{ value: a.value, name: a.name, group: "Anthropic" }], [], null],
  ])("%s", (_, stored, choices, groups) => {
    const next = syncedCatalog(stored, choices);
    if (groups === null) return expect(next).toBeNull();
    expect(next).toEqual(choices.map((ch, i) => ({ value: ch.value, name: ch.name, group: groups[i] })));
  });
});

describe("shownChoices", () => {
  it.each([
    [[], "local", [a, b, c]],
    [[a.value], "local", [b, c]],
    [[a.value, c.value], "local", [b, c]],
    [[a.value, b.value, c.value], "nothing", []],
  ])("disabled %j, current %s", (disabled, current, expected) => {
    expect(shownChoices([a, b, c], disabled, current)).toEqual(expected);
  });
});
