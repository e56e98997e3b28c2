import { describe, expect, it } from "vitest";

import {
  composerKeyAction,
  isSlashMode,
  matchCommands,
  movedSelection,
  pickedDraft,
  type KeyPress,
} from "./slash-commands";

const commands = ["review", "init", "Compact", "éclair", "help", "Init-deep"].map((name) => ({ name, description: "" }));
const names = (draft: string) => matchCommands(commands, draft, "en").map((c) => c.name);

describe("slash mode", () => {
  it.each([
    ["/", true],
    ["/rev", true],
    ["/review ", false],
    ["/review now", false],
    ["/a\nb", false],
    ["review", false],
    [" /review", false],
    ["", false],
  ])("%j is in slash mode: %s", (draft, expected) => {
    expect(isSlashMode(draft)).toBe(expected);
  });

  it.each([
    ["/", ["Compact", "éclair", "help", "init", "Init-deep", "review"]],
    ["/in", ["init", "Init-deep"]],
    ["/IN", ["init", "Init-deep"]],
    ["/init-", ["Init-deep"]],
    ["/x", []],
    ["/é", ["éclair"]],
  ])("%j matches %j", (draft, expected) => {
    expect(names(draft)).toEqual(expected);
  });

  it("a picked command ends slash mode with a space", () => {
    const draft = pickedDraft({ name: "review", description: "" });
    expect(draft).toBe("/review ");
    expect(isSlashMode(draft)).toBe(false);
  });
});

const press = (key: string, mods: Partial<KeyPress> = {}): KeyPress => ({
  key,
  shiftKey: false,
  ctrlKey: false,
  metaKey: false,
  isComposing: false,
  ...mods,
});

describe("composer keys", () => {
  it.each([
    [press("ArrowDown"), true, "next"],
    [press("ArrowUp"), true, "previous"],
    [press("Enter"), true, "pick"],
    [press("Tab"), true, "pick"],
    [press("Tab", { shiftKey: true }), true, null],
    [press("Escape"), true, "clear"],
    [press("ArrowDown"), false, null],
    [press("Tab"), false, null],
    [press("Escape"), false, null],
    [press("Enter"), false, "send"],
    [press("Enter", { ctrlKey: true }), false, "newline"],
    [press("Enter", { metaKey: true }), false, "newline"],
    [press("Enter", { shiftKey: true }), false, null],
    [press("Enter", { isComposing: true }), false, null],
    [press("Enter", { isComposing: true }), true, null],
    [press("a"), false, null],
  ])("%j while choosing=%s does %s", (key, choosing, expected) => {
    expect(composerKeyAction(key, choosing)).toBe(expected);
  });

  it.each([
    [0, 3, "next", 1],
    [2, 3, "next", 0],
    [0, 3, "previous", 2],
    [1, 3, "previous", 0],
    [0, 0, "next", 0],
  ] as const)("from %i of %i, %s goes to %i", (index, count, action, expected) => {
    expect(movedSelection(index, count, action)).toBe(expected);
  });
});
