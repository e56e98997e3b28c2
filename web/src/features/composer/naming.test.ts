import { describe, expect, it } from "vitest";

import { fallbackTitle, wantsNaming } from "./naming";

describe("fallbackTitle", () => {
  it.each([
    ["fix the login page redirect loop after signing out", "fix the login page redirect loop"],
    ["  spaced   out\n\twords  ", "spaced out words"],
    ["short", "short"],
    ["", ""],
    ["   ", ""],
    [
      "internationalization localization accessibility responsiveness performance security",
      "internationalization localization accessibility …", // the 48th character is the space
    ],
    ["a".repeat(48), "a".repeat(48)],
    ["a".repeat(49), `${"a".repeat(48)}…`],
  ])("%j is named %j", (text, title) => {
    expect(fallbackTitle(text)).toBe(title);
  });
});

describe("wantsNaming", () => {
  it.each([
    [null, "fix it", false, true],
    ["", "fix it", false, true],
    ["Named", "fix it", false, false],
    [null, "/x", false, false],
    [null, "/review the code", false, false],
    [null, "", false, false],
    [null, "fix it", true, false],
  ])("name %j, text %j, started %s: %s", (name, text, started, expected) => {
    expect(wantsNaming(name, text, started)).toBe(expected);
  });
});
