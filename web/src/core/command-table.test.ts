// The page's CoreApi against the core's command table: every function names a
// command of the table and sends exactly the keys of its row.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";

import { CoreApi } from "./api";
import { FakeCore } from "./fake-wire";
import { installWire } from "./transport";

const tableSource = readFileSync(resolve(__dirname, "../../../src/commands/command_table.cpp"), "utf8");

function coreTable(): Map<string, string[]> {
  const keys = new Map<string, string[]>();
  for (const m of tableSource.matchAll(/constexpr ArgSpec (\w+)_args\[\] = \{([^;]*)\};/g))
    keys.set(m[1], [...m[2].matchAll(/\{"(\w+)", K::/g)].map((k) => k[1]));
  const rows = new Map<string, string[]>();
  for (const m of tableSource.matchAll(/\{"(\w+)",\s*(\w+_args|\{\}),/g)) rows.set(m[1], keys.get(m[1]) ?? []);
  return rows;
}

// Plausible arguments for any function: strings, a number and a boolean.
const sample = (fn: (...a: never[]) => unknown) =>
  (fn as (...a: unknown[]) => unknown)("a", "b", "c");

describe("CoreApi and the command table", () => {
  const table = coreTable();

  it("reads all seventy rows", () => {
    expect(table.size).toBe(70);
  });

  it("calls 57 commands, each with the keys of its row", async () => {
    const seen = new Set<string>();
    for (const [name, fn] of Object.entries(CoreApi)) {
      const core = new FakeCore();
      installWire(core.factory());
      await (name === "chatSend"
        ? CoreApi.chatSend({ workspaceId: "w", display: "d", sent: "s" })
        : sample(fn as (...a: never[]) => unknown));
      const sent = core.sent[0] as unknown as { cmd: string; args: Record<string, unknown> };
      expect(table.has(sent.cmd), `${name} -> ${sent.cmd}`).toBe(true);
      const camel = sent.cmd.replace(/_(\w)/g, (_, c: string) => c.toUpperCase());
      expect(name).toBe(camel);
      // Keys left undefined are dropped on the wire, as the core treats them as absent.
      const wire = Object.keys(JSON.parse(JSON.stringify(sent.args)));
      const optionalDropped = table.get(sent.cmd)!.filter((k) => !wire.includes(k));
      expect(optionalDropped.every((k) => ["optionId", "reason"].includes(k)), `${name}: ${optionalDropped}`).toBe(true);
      expect(wire.every((k) => table.get(sent.cmd)!.includes(k)), `${name}: ${wire}`).toBe(true);
      seen.add(sent.cmd);
    }
    expect(seen.size).toBe(57);
  });
});
