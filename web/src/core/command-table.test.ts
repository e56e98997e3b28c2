// The page's CoreApi against the commands the core dispatches, as the core itself lists them
// (the command_table_json tool of tests/page, which prints its command table, the commands and
// the shell's operations apart): the types the calls are written against (command-table.ts) are
// the core's declarations as they stand, every function names a row and sends exactly the keys of
// that row, every command is either called or named below as one the page leaves to others, and
// every shell operation has its function under CoreApi.shell.
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";

import { CoreApi } from "./api";
import { FakeCore } from "./fake-wire";
import { installWire } from "./transport";

type Row = { name: string; args: { key: string; kind: string }[] };
type Listing = { commands: Row[]; shellOperations: Row[] };

// The web.unit test names the tool it built; by hand, the build of the checkout's build folder.
function coreTool(...args: string[]): string {
  const tool = resolve(__dirname, "../../..", process.env.GROVEKEEP_COMMAND_TABLE ?? "build/tests/page/command_table_json");
  if (!existsSync(tool))
    throw new Error(`no ${tool}: build it (ninja -C build command_table_json) or set GROVEKEEP_COMMAND_TABLE`);
  return execFileSync(tool, args, { encoding: "utf8" });
}

const coreListing = () => JSON.parse(coreTool()) as Listing;

// Commands of the table the page does not call: tools beside the page and the tests use them.
const NOT_CALLED = [
  "get_project_prompts",
  "list_remotes",
  "list_servers",
  "merge_workspace",
  "push_workspace",
  "server_status",
  "start_server",
  "stop_server",
  "telemetry_event",
  "touch_server",
  "workspace_changes",
  "workspace_diff_stat",
  "workspace_pr_status",
];

// The only keys a function leaves out when they are absent (the core reads them as absent).
const LEFT_OUT_WHEN_ABSENT = ["optionId", "reason"];
const OPTIONAL_KINDS = ["OptionalText", "OptionalPath", "OptionalJson", "Attachments"];

const snake = (name: string) => name.replace(/[A-Z]/g, (c) => `_${c.toLowerCase()}`);

type Sent = { cmd: string; args?: Record<string, unknown> };

/** What `fn` sends, called with plausible arguments (strings, or the record it takes). */
async function sentBy(name: string, fn: unknown): Promise<Sent> {
  const core = new FakeCore();
  installWire(core.factory());
  if (name === "chatSend") await CoreApi.chatSend({ workspaceId: "w", display: "d", sent: "s" });
  else if (name === "installUpdate") await CoreApi.shell.installUpdate({ version: "0.3.0", cannotInstall: null });
  else await (fn as (...a: unknown[]) => Promise<unknown>)("a", "b", "c");
  expect(core.sent, name).toHaveLength(1);
  return core.sent[0] as unknown as Sent;
}

/** `sent` carries only keys of `row`, and leaves out only those the core reads as absent. */
function expectKeysOf(row: Row, name: string, sent: Sent) {
  // Keys left undefined are dropped on the wire, as the core treats them as absent.
  const wire = Object.keys(JSON.parse(JSON.stringify(sent.args ?? {})) as object);
  const keys = row.args.map((a) => a.key);
  expect(wire.filter((k) => !keys.includes(k)), `${name}: keys the core does not read`).toEqual([]);
  for (const left of row.args.filter((a) => !wire.includes(a.key))) {
    expect(LEFT_OUT_WHEN_ABSENT, `${name} leaves out ${left.key}`).toContain(left.key);
    expect(OPTIONAL_KINDS, `${name} leaves out ${left.key}, which the core requires`).toContain(left.kind);
  }
}

describe("CoreApi and the core's commands", () => {
  const listing = coreListing();
  const table = new Map(listing.commands.map((row) => [row.name, row]));
  const operations = new Map(listing.shellOperations.map((row) => [row.name, row]));
  const { shell, ...commands } = CoreApi;

  it("types the calls by the core's declarations as they stand: command-table.ts is the core's own listing of them", () => {
    // Line by line, so a difference shows as the lines that differ.
    const written = readFileSync(resolve(__dirname, "command-table.ts"), "utf8").split("\n");
    expect(
      written,
      "command-table.ts is not what the core declares: build/tests/page/command_table_json --typescript > web/src/core/command-table.ts",
    ).toEqual(coreTool("--typescript").split("\n"));
  });

  it("calls each command by its name with the keys of its row, and every command is called or named as left to others", async () => {
    const called = new Set<string>();
    for (const [name, fn] of Object.entries(commands)) {
      const sent = await sentBy(name, fn);
      expect(sent.cmd, name).toBe(snake(name));
      const row = table.get(sent.cmd);
      expect(row, `${name} -> ${sent.cmd} is no command of the core`).toBeDefined();
      expectKeysOf(row!, name, sent);
      called.add(sent.cmd);
    }
    for (const name of NOT_CALLED) expect(called.has(name), `${name} is called after all`).toBe(false);
    expect([...called, ...NOT_CALLED].sort()).toEqual([...table.keys()].sort());
  });

  it("calls every shell operation by its name with the keys of its row, and only those", async () => {
    const called: string[] = [];
    for (const [name, fn] of Object.entries(shell)) {
      const sent = await sentBy(name, fn);
      expect(sent.cmd, name).toBe(`shell:${snake(name)}`);
      const row = operations.get(sent.cmd);
      expect(row, `${name} -> ${sent.cmd} is no operation of the shell`).toBeDefined();
      expectKeysOf(row!, name, sent);
      called.push(sent.cmd);
    }
    expect(called.sort()).toEqual([...operations.keys()].sort());
  });
});
