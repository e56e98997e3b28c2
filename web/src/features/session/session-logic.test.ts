import { afterEach, describe, expect, it } from "vitest";

import { assistant, emptySummary, system, user } from "@/core/chat-fixtures.test-util";
import type { Entry } from "@/core/chat-types";

import {
  changesBadge,
  changesToggleName,
  diffNonceOf,
  draggedPanelWidth,
  drawnPanelWidth,
  hasOpenPopup,
  isTextEntryTarget,
  lastTurnFiles,
} from "./session-logic";

describe("what the changes panel learns from the chat", () => {
  const edited = { ...emptySummary, filesEdited: ["src/a.ts"], stepCount: 3 };
  it.each<[string, Entry[], string[] | null, string]>([
    ["no turn yet", [user(1), system(2)], null, ""],
    ["the newest turn, whatever its status", [assistant(2, { status: "completed" }), user(3),
      assistant(4, { status: "streaming", summary: edited })], ["src/a.ts"], "4:streaming:3"],
    ["a notice after the turn changes nothing", [assistant(2, { status: "failed" }), system(3)], [], "2:failed:0"],
  ])("%s", (_what, entries, files, nonce) => {
    expect(lastTurnFiles(entries)).toEqual(files);
    expect(diffNonceOf(entries)).toBe(nonce);
  });
});

describe("panel width", () => {
  it.each<[number, number | null, number]>([
    [800, 1000, 640],
    [800, 600, 320],
    [420, 1000, 420],
    [800, null, 800],
    [320, 200, 320],
  ])("chosen %i in a body of %s is drawn %i", (width, body, drawn) => {
    expect(drawnPanelWidth(width, body)).toBe(drawn);
  });

  it.each<[number, number, number]>([
    [500, 1000, 500],
    [700, 1000, 320],
    [100, 1000, 640],
    [-50, 1000, 640],
    [300, 600, 320],
  ])("a drag with the pointer at %i in a body %i px wide gives %i", (x, body, width) => {
    expect(draggedPanelWidth(x, body, body)).toBe(width);
  });
});

describe("changes badge", () => {
  it.each<[number | undefined, string | null, string]>([
    [undefined, null, "Toggle changes"],
    [0, null, "Toggle changes"],
    [1, "1", "Toggle changes, 1 changed file"],
    [9, "9", "Toggle changes, 9 changed files"],
    [10, "*", "Toggle changes, more than 9 changed files"],
    [12, "*", "Toggle changes, more than 9 changed files"],
  ])("%s files: %j, named %j", (files, badge, name) => {
    expect(changesBadge(files)).toBe(badge);
    expect(changesToggleName(files)).toBe(name);
  });
});

describe("Escape targets", () => {
  afterEach(() => document.body.replaceChildren());
  const make = (html: string) => {
    document.body.innerHTML = html;
    return document.querySelector("[data-target]");
  };
  it.each<[string, boolean]>([
    ['<textarea data-target></textarea>', true],
    ['<input data-target>', true],
    ['<input type="search" data-target>', true],
    ['<input type="checkbox" data-target>', false],
    ['<button data-target>Go</button>', false],
    ['<div contenteditable="true"><p data-target>x</p></div>', true],
    ['<div contenteditable="false"><p data-target>x</p></div>', false],
    ['<div data-target></div>', false],
  ])("%s takes typing: %s", (html, typing) => {
    expect(isTextEntryTarget(make(html))).toBe(typing);
  });

  it.each<[string, boolean]>([
    ['<div role="dialog"></div>', true],
    ['<div role="menu"></div>', true],
    ['<div role="listbox"></div>', true],
    ['<div data-radix-popper-content-wrapper><div data-slot="hover-card-content"></div></div>', true],
    ['<div data-radix-popper-content-wrapper><div data-slot="tooltip-content"></div></div>', false],
    ["<main><button>Toggle changes</button></main>", false],
  ])("%s holds Escape back: %s", (html, held) => {
    document.body.innerHTML = html;
    expect(hasOpenPopup(document)).toBe(held);
  });
});
