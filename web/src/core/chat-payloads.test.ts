// The page's readers of the chat's payloads against the payloads the core itself writes: the
// chat_payloads_json tool of tests/page prints them from the chat's own emit functions and from
// chat_open's page builder. Each is read as the page's records (the chat tests' fixtures) say it
// is, and one that lost a key its reader relies on is dropped rather than let through half-typed.
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";

import { assistant, emptySummary, reasoning, snapshot, system, text, tool, user } from "./chat-fixtures.test-util";
import { chatEventReaders, readSnapshot } from "./chat-payloads";
import type { FileBlock, PermissionRequest } from "./chat-types";
import type { Payload } from "./events";

type Reader = keyof typeof chatEventReaders;
type Sample = { name: string; event: Reader; payload: Payload };
type Written = { events: Sample[]; pages: { stored: Payload; none: Payload } };

// The web.unit test names the tool it built; by hand, the build of the checkout's build folder.
function coreWritten(): Written {
  const tool = resolve(__dirname, "../../..", process.env.GROVEKEEP_CHAT_PAYLOADS ?? "build/tests/page/chat_payloads_json");
  if (!existsSync(tool))
    throw new Error(`no ${tool}: build it (ninja -C build chat_payloads_json) or set GROVEKEEP_CHAT_PAYLOADS`);
  return JSON.parse(execFileSync(tool, { encoding: "utf8" })) as Written;
}

const written = coreWritten();
function sample(name: string): Sample {
  const found = written.events.find((s) => s.name === name);
  if (!found) throw new Error(`the core wrote no payload named "${name}"`);
  return found;
}
/** The payload of `name` with some keys changed (`undefined` removes one). */
function changed(name: string, patch: Record<string, unknown>): Payload {
  const payload = structuredClone(sample(name).payload) as Record<string, unknown>;
  for (const [key, value] of Object.entries(patch)) {
    if (value === undefined) delete payload[key];
    else payload[key] = value;
  }
  return payload as Payload;
}

// What the tool wrote, as the page's records.
const image = "data:image/png;base64,AA==";
const userEntry = {
  ...user(1, "Fix the build"),
  attachments: [{ mime: "image/png", url: image, filename: "shot.png" }],
  model: "scripted/scripted-model",
  createdAt: 1001,
};
const toolBlock = tool("bash", {
  blockId: "tool-call-1",
  callId: "call-1",
  title: "ls",
  input: { command: "ls" },
  output: "README.md",
  diff: { path: "a.txt", oldText: null, newText: "a\n" },
  locations: [{ path: "a.txt", line: 1 }],
  startedAt: 1002,
  endedAt: 1003,
});
const fileBlock: FileBlock = { type: "file", block_id: "f1", name: "out.png", mime: "image/png", url: image };
const summary = { collapsed: true, stepCount: 1, filesEdited: ["a.txt"], commandsRun: 1, headline: "Ran 1 command" };
const usage = { input: 10, output: 20, reasoning: null, cacheRead: null, cacheWrite: null };
const assistantEntry = assistant(2, {
  status: "completed",
  blocks: [reasoning("r1", "Looking"), text("t1", "Done."), toolBlock, fileBlock],
  summary,
  usage,
  startedAt: 1001,
  endedAt: 1004,
});
const systemEntry = { ...system(3, "Restarted"), createdAt: 1005 };
const choices = [
  { optionId: "o1", name: "Allow", kind: "allowOnce" },
  { optionId: "o2", name: "Reject", kind: "rejectOnce" },
];
const request: PermissionRequest = { requestId: "p1", entrySeq: 2, toolCallId: "call-1", title: "ls", options: choices };

describe("chat payloads the core writes", () => {
  it.each<[string, unknown]>([
    ["a user entry", { kind: "entry", entry: userEntry }],
    ["an assistant entry", { kind: "entry", entry: assistantEntry }],
    ["a system entry", { kind: "entry", entry: systemEntry }],
    ["a streamed piece", { kind: "block", entrySeq: 2, block: text("t1", ""), textAppend: "x", rev: 3 }],
    ["a whole tool block", { kind: "block", entrySeq: 2, block: toolBlock, textAppend: null, rev: 5 }],
    ["a turn still without its end", { kind: "turn", entrySeq: 2, status: "failed", summary: emptySummary, usage: null, endedAt: null }],
    ["an ended turn", { kind: "turn", entrySeq: 2, status: "completed", summary, usage, endedAt: 1004 }],
    ["a permission", { kind: "permission", request, rev: 4 }],
    ["a permission without a title", { kind: "permission", request: { ...request, title: null }, rev: 4 }],
    ["a withdrawn permission", { kind: "withdrawn", requestId: "p1" }],
    ["a context", { kind: "context", context: { used: 3, max: 200 } }],
    ["the options", { kind: "config", options: [{ id: "model", name: "Model", description: null, category: "model",
      currentValue: "scripted/scripted-model",
      choices: [{ value: "scripted/scripted-model", name: "Scripted Model", description: null, group: null }] }] }],
    ["the commands", { kind: "commands", commands: [{ name: "init", description: "Set up" }] }],
    ["the todos", { kind: "todos", todos: [{ content: "Read", status: "completed", priority: "high" }] }],
  ])("%s is read whole", (name, event) => {
    const { event: reader, payload } = sample(name);
    expect(chatEventReaders[reader](payload)).toStrictEqual(event);
  });

  it.each<[string, string, Record<string, unknown>, unknown]>([
    ["a whole tool block without its revision", "a whole tool block", { rev: undefined },
      { kind: "block", entrySeq: 2, block: toolBlock, textAppend: null, rev: null }],
    ["a text block under the tool block's id key", "a streamed piece", { block: { type: "text", blockId: "t1", text: "" } }, null],
    ["a block without its entry", "a streamed piece", { entrySeq: undefined }, null],
    ["an entry of an unknown type", "a user entry", { entry: { ...userEntry, type: "robot" } }, null],
    ["an assistant entry with a broken block", "an assistant entry", { entry: { ...assistantEntry, blocks: [{ type: "text" }] } }, null],
    ["a turn without its summary", "an ended turn", { summary: undefined }, null],
    ["a permission without options", "a permission", { options: undefined }, null],
    ["a context without max", "a context", { max: undefined }, null],
  ])("%s", (_what, name, patch, event) => {
    expect(chatEventReaders[sample(name).event](changed(name, patch))).toEqual(event);
  });

  it("reads chat_open's pages, of a stored conversation and of a workspace without one", () => {
    expect(readSnapshot(written.pages.stored)).toStrictEqual(
      snapshot([userEntry, assistantEntry, systemEntry], { conversationId: "c1", headSeq: 3 }),
    );
    expect(readSnapshot(written.pages.none)).toStrictEqual(snapshot([], { conversationId: "", headSeq: 0 }));
  });

  it("reads a page whose lists are absent as empty and drops what it cannot read", () => {
    const { commands: _c, config: _o, pendingPermissions: _p, running: _r, ...bare } = written.pages.stored as Record<string, unknown>;
    const entries = (bare.entries as unknown[]).concat([{ seq: 4 }]);
    expect(readSnapshot({ ...bare, entries })).toStrictEqual(
      snapshot([userEntry, assistantEntry, systemEntry], { conversationId: "c1", headSeq: 3 }),
    );
    // The open requests are chat:permission payloads.
    const open = sample("a permission").payload;
    expect(readSnapshot({ ...bare, pendingPermissions: [open, { requestId: 7 }], running: { entrySeq: 2, rev: 4 } })).toMatchObject({
      pendingPermissions: [request],
      running: { entrySeq: 2, rev: 4 },
    });
    expect(readSnapshot("unknown workspace")).toBeNull();
  });
});
