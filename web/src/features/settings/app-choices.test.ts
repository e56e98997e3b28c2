// The choices offered against the opener's table: a name the page offers but
// the opener does not know would be refused at the first "Open in…".
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";

import { EDITOR_APPS, TERMINAL_APPS } from "./app-choices";

const openerSource = readFileSync(resolve(__dirname, "../../../../src/shell/opener.cpp"), "utf8");

function openerApps(kind: "Editor" | "Terminal"): string[] {
  return [...openerSource.matchAll(/KnownApp\{"([^"]+)", "[^"]+", AppKind::(\w+)\}/g)]
    .filter((m) => m[2] === kind)
    .map((m) => m[1]!);
}

describe("Open in… choices", () => {
  it.each([
    ["Terminal", TERMINAL_APPS],
    ["Editor", EDITOR_APPS],
  ] as const)("the %s list is the opener's, in its order", (kind, offered) => {
    const known = openerApps(kind);
    expect(known.length).toBeGreaterThan(0);
    expect([...offered]).toEqual(known);
  });
});
