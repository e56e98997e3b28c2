import { describe, expect, it } from "vitest";

import type { ModelChoice } from "@/lib/prefs";

import { applyBulk, bulkActionFor, enabledCount, normalizeQuery, shownModels, withModelEnabled } from "./model-list";

const m = (value: string, name: string, group = ""): ModelChoice => ({ value, name, group });

const catalog = [
  m("anthropic/claude-sonnet", "Anthropic/Claude Sonnet"),
  m("anthropic/claude-haiku", "Anthropic/Claude Haiku"),
  m("openai/gpt-5", "OpenAI/GPT-5"),
  m("local", "Llama", "On device"),
];
const keys = (models: ModelChoice[]) => models.map((x) => x.value);

describe("shownModels", () => {
  it.each([
    ["", catalog.map((x) => x.value)],
    ["  CLAUDE ", ["anthropic/claude-sonnet", "anthropic/claude-haiku"]],
    // the key matches though the name does not
    ["openai/", ["openai/gpt-5"]],
    ["llama", ["local"]],
    // the group is not searched
    ["device", []],
    ["nothing like it", []],
  ])("query %j shows %j", (text, expected) => {
    expect(keys(shownModels(catalog, normalizeQuery(text)))).toEqual(expected);
  });
});

describe("counts and the bulk button", () => {
  it.each([
    [[], [], 0, "enable"],
    [catalog, [], 4, "disable"],
    [catalog, ["openai/gpt-5"], 3, "enable"],
    // a disabled model that is not shown does not count and does not change the button
    [catalog.slice(0, 2), ["openai/gpt-5"], 2, "disable"],
    [catalog.slice(0, 2), ["anthropic/claude-haiku", "anthropic/claude-sonnet"], 0, "enable"],
  ] as const)("%#: enabled %i, button %s", (shown, disabled, enabled, action) => {
    expect(enabledCount(shown, disabled)).toBe(enabled);
    expect(bulkActionFor(shown, disabled)).toBe(action);
  });
});

describe("applyBulk", () => {
  const shown = catalog.slice(0, 2);
  it.each([
    ["disable adds the shown keys once", ["anthropic/claude-haiku", "openai/gpt-5"], "disable",
      ["openai/gpt-5", "anthropic/claude-sonnet", "anthropic/claude-haiku"]],
    ["enable removes only the shown keys", ["anthropic/claude-haiku", "openai/gpt-5", "openai/gpt-5"], "enable",
      ["openai/gpt-5"]],
  ] as const)("%s", (_, disabled, action, expected) => {
    expect(applyBulk(disabled, shown, action)).toEqual(expected);
  });
});

describe("withModelEnabled", () => {
  it.each([
    [[], "a", false, ["a"]],
    [["a"], "a", false, ["a"]],
    [["a", "b", "a"], "a", true, ["b"]],
    [["b"], "a", true, ["b"]],
  ] as const)("%j: %s on=%s gives %j", (disabled, key, enabled, expected) => {
    expect(withModelEnabled(disabled, key, enabled)).toEqual(expected);
  });
});
