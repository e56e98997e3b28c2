import { describe, expect, it } from "vitest";

import { assistant, text, tool, user } from "./chat-fixtures.test-util";
import { chatEventReaders, readSnapshot } from "./chat-payloads";
import type { Payload } from "./events";

type Reader = keyof typeof chatEventReaders;
const j = (v: unknown) => JSON.parse(JSON.stringify(v)) as Payload;

describe("chat payloads", () => {
  it.each<[string, Reader, unknown, unknown]>([
    ["a streamed piece", "chat:block", { entrySeq: 2, block: text("t", ""), textAppend: "x", rev: 3 },
      { kind: "block", entrySeq: 2, block: text("t", ""), textAppend: "x", rev: 3 }],
    ["a whole tool block without a revision", "chat:block", { entrySeq: 2, block: tool("bash"), textAppend: null },
      { kind: "block", entrySeq: 2, block: tool("bash"), textAppend: null, rev: null }],
    ["a text block under the tool block's id key", "chat:block", { entrySeq: 2, block: { type: "text", blockId: "t", text: "" }, textAppend: null }, null],
    ["a block without its entry", "chat:block", { block: text("t", "") }, null],
    ["an entry of an unknown type", "chat:entry", { entry: { ...user(1), type: "robot" } }, null],
    ["an assistant entry with a broken block", "chat:entry", { entry: { ...assistant(2), blocks: [{ type: "text" }] } }, null],
    ["a turn with null endedAt", "chat:turn", { entrySeq: 2, status: "failed", summary: { headline: "" }, usage: null, endedAt: null },
      { kind: "turn", entrySeq: 2, status: "failed", summary: { headline: "" }, usage: null, endedAt: null }],
    ["a permission without a title", "chat:permission",
      { entrySeq: 2, requestId: "p", toolCallId: "c", title: null, options: [{ optionId: "o", name: "Allow", kind: "allowOnce" }], rev: 4 },
      { kind: "permission", request: { requestId: "p", entrySeq: 2, toolCallId: "c", title: null,
        options: [{ optionId: "o", name: "Allow", kind: "allowOnce" }] }, rev: 4 }],
    ["a permission without options", "chat:permission", { entrySeq: 2, requestId: "p", toolCallId: "c", title: null }, null],
    ["a withdrawn permission", "chat:permission",
      { entrySeq: 2, requestId: "p", toolCallId: "c", title: null, options: [], rev: 4, withdrawn: true },
      { kind: "withdrawn", requestId: "p" }],
    ["a context without max", "chat:context", { used: 3 }, null],
  ])("%s", (_what, reader, payload, event) => {
    expect(chatEventReaders[reader]({ workspaceId: "w", ...j(payload) })).toEqual(event);
  });

  it("reads a snapshot whose lists are absent as empty and drops what it cannot read", () => {
    expect(readSnapshot(j({ conversationId: "c", entries: [user(1), { seq: 2 }], headSeq: 2, hasMore: true }))).toEqual({
      conversationId: "c", entries: [user(1)], headSeq: 2, hasMore: true, commands: [], config: [],
      pendingPermissions: [], running: null,
    });
    const open = { workspaceId: "w", entrySeq: 2, requestId: "p", toolCallId: "c", title: "ls", options: [], rev: 1 };
    expect(readSnapshot(j({ entries: [], pendingPermissions: [open, { requestId: 7 }], running: { entrySeq: 2, rev: 1 } })))
      .toMatchObject({
        pendingPermissions: [{ requestId: "p", entrySeq: 2, toolCallId: "c", title: "ls", options: [] }],
        running: { entrySeq: 2, rev: 1 },
      });
    expect(readSnapshot("unknown workspace")).toBeNull();
  });
});
