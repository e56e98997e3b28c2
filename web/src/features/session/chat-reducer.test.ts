import { describe, expect, it } from "vitest";

import { assistant, emptySummary, reasoning, snapshot, system, text, tool, user } from "./chat-fixtures.test-util";
import { chatReducer, entriesOf, initialChatState, isBusy, mergeBlock, type ChatAction, type ChatState } from "./chat-reducer";
import type { Block, ChatEvent, Entry, PermissionRequest } from "./chat-types";

const run = (actions: ChatAction[], from: ChatState = initialChatState) => actions.reduce(chatReducer, from);
const loaded = (entries: Entry[], queued: ChatEvent[] = []) =>
  run([{ kind: "loaded", snapshot: snapshot(entries), queued }]);
const seqsOf = (s: ChatState) => entriesOf(s).map((e) => e.seq);
const blocksOf = (s: ChatState, seq: number) => (s.bySeq.get(seq) as { blocks: Block[] }).blocks;

const piece = (entrySeq: number, block: Block, textAppend: string): ChatEvent => ({
  kind: "block", entrySeq, block: { ...block, text: "" } as Block, textAppend,
});
const whole = (entrySeq: number, block: Block): ChatEvent => ({ kind: "block", entrySeq, block, textAppend: null });
const turn = (entrySeq: number, endedAt: number | null = 2000): ChatEvent => ({
  kind: "turn", entrySeq, status: "completed", summary: { ...emptySummary, headline: "Worked 1 step" }, usage: null, endedAt,
});
const request = (requestId: string, entrySeq = 2): PermissionRequest => ({
  requestId, entrySeq, toolCallId: "c1", title: null, options: [],
});

describe("mergeBlock", () => {
  const t1 = text("t1", "Hel");
  const r1 = reasoning("r1", "Let me");
  const bash = tool("bash", { status: "running" });
  it.each<[string, Block[], Block, string | null, Block[]]>([
    ["a new id is appended", [t1], r1, null, [t1, r1]],
    ["a piece extends a text block", [t1, r1], text("t1", ""), "lo", [text("t1", "Hello"), r1]],
    ["a piece extends a reasoning block", [r1], reasoning("r1", ""), " think", [reasoning("r1", "Let me think")]],
    ["a whole block replaces in place", [bash, t1], { ...bash, status: "completed" }, null, [{ ...bash, status: "completed" }, t1]],
    ["a piece for a tool block replaces it", [bash], { ...bash, output: "x" }, "ignored", [{ ...bash, output: "x" }]],
    ["a piece of an unknown block is appended with its text", [t1], text("t2", ""), "new", [t1, text("t2", "new")]],
  ])("%s", (_what, blocks, block, append, expected) => {
    expect(mergeBlock(blocks, block, append)).toEqual(expected);
  });

  it("keeps the identity of the blocks it does not touch", () => {
    const merged = mergeBlock([t1, r1, bash], text("t1", ""), "lo");
    expect(merged[1]).toBe(r1);
    expect(merged[2]).toBe(bash);
  });
});

describe("events", () => {
  it.each<[string, Entry[], ChatEvent[], number[]]>([
    ["a new entry is added in seq order", [user(1), user(3)], [{ kind: "entry", entry: system(2) }], [1, 2, 3]],
    ["a duplicate seq replaces the entry", [user(1)], [{ kind: "entry", entry: user(1, "edited") }], [1]],
  ])("%s", (_what, entries, events, seqs) => {
    const s = run(events, loaded(entries));
    expect(seqsOf(s)).toEqual(seqs);
  });

  it("stores the replacing entry", () => {
    const s = run([{ kind: "entry", entry: user(1, "edited") }], loaded([user(1)]));
    expect((s.bySeq.get(1) as { display: string }).display).toBe("edited");
  });

  it.each<[string, ChatEvent]>([
    ["a block for an entry not loaded", whole(9, text("t", "x"))],
    ["a block for a user entry", whole(1, text("t", "x"))],
    ["a turn for a system entry", turn(3)],
    ["a turn for an entry not loaded", turn(9)],
  ])("%s changes nothing", (_what, event) => {
    const before = loaded([user(1), assistant(2), system(3)]);
    expect(chatReducer(before, event)).toBe(before);
  });

  it("takes status, summary and usage from chat:turn and keeps endedAt when it is null", () => {
    const s = run([turn(2, null)], loaded([assistant(2, { status: "streaming", endedAt: 1500 })]));
    expect(s.bySeq.get(2)).toMatchObject({ status: "completed", summary: { headline: "Worked 1 step" }, endedAt: 1500 });
  });

  it("lists each permission request once, in arrival order, and answering removes it", () => {
    const s = run([
      { kind: "permission", request: request("p1") },
      { kind: "permission", request: request("p2") },
      { kind: "permission", request: { ...request("p1"), title: "again" } },
    ]);
    expect(s.permissions.map((p) => [p.requestId, p.title])).toEqual([["p1", null], ["p2", null]]);
    expect(chatReducer(s, { kind: "answered", requestId: "p1" }).permissions.map((p) => p.requestId)).toEqual(["p2"]);
  });

  it("keeps the identity of untouched entries while a block streams", () => {
    const before = loaded([user(1), assistant(2, { blocks: [text("t", "a")] })]);
    const after = chatReducer(before, piece(2, text("t", ""), "b"));
    expect(after.bySeq.get(1)).toBe(before.bySeq.get(1));
    expect(blocksOf(after, 2)).toEqual([text("t", "ab")]);
  });

  it.each<[string, Entry[], boolean]>([
    ["a queued assistant entry", [user(1), assistant(2)], true],
    ["a stored entry still streaming", [assistant(2, { status: "streaming" })], true],
    ["only finished turns", [assistant(2, { status: "completed" }), assistant(4, { status: "failed" })], false],
  ])("busy with %s: %s", (_what, entries, busy) => {
    expect(isBusy(entriesOf(loaded(entries)))).toBe(busy);
  });
});

describe("loads", () => {
  it("takes the snapshot whole, empties permissions and keeps context", () => {
    const before = run([
      { kind: "entry", entry: user(7) },
      { kind: "permission", request: request("p1") },
      { kind: "context", context: { used: 5, max: 10 } },
    ]);
    const s = chatReducer(before, {
      kind: "loaded",
      snapshot: snapshot([user(3), assistant(4)], { hasMore: true, commands: [{ name: "init", description: "" }] }),
      queued: [],
    });
    expect(s).toMatchObject({ seqs: [3, 4], oldestSeq: 3, hasMore: true, permissions: [], loading: false,
      context: { used: 5, max: 10 }, commands: [{ name: "init", description: "" }] });
  });

  it("applies the events queued during the load after the snapshot, so a turn end is not lost", () => {
    const s = loaded([user(1), assistant(2, { status: "streaming" })], [
      { kind: "permission", request: request("p1") },
      turn(2),
      { kind: "entry", entry: system(3) },
    ]);
    expect(isBusy(entriesOf(s))).toBe(false);
    expect(seqsOf(s)).toEqual([1, 2, 3]);
    expect(s.permissions.map((p) => p.requestId)).toEqual(["p1"]);
  });

  const t = text("t", "");
  it.each<[string, string, ChatEvent[], string]>([
    ["pieces the store had not written yet are appended", "Hello", [piece(2, t, ","), piece(2, t, " world")], "Hello, world"],
    ["pieces the snapshot already holds are not repeated", "Hello, wo", [piece(2, t, ", "), piece(2, t, "wo"), piece(2, t, "rld")], "Hello, world"],
    ["a block sent whole during the load is rebuilt from the events", "Hello, wo",
      [whole(2, text("t", "Hel")), piece(2, t, "lo, "), piece(2, t, "wo")], "Hello, wo"],
  ])("text streamed during the load: %s", (_what, stored, queued, expected) => {
    const s = loaded([assistant(2, { status: "streaming", blocks: [text("t", stored)] })], queued);
    expect(blocksOf(s, 2)).toEqual([text("t", expected)]);
  });

  it("a failed load keeps what it had and still applies the queued events", () => {
    const before = loaded([assistant(2, { status: "streaming" })]);
    const s = chatReducer({ ...before, loading: true }, { kind: "loadFailed", queued: [turn(2)] });
    expect(s.loading).toBe(false);
    expect(s.bySeq.get(2)).toMatchObject({ status: "completed" });
  });

  it.each<[string, Entry[], Entry[], boolean, number[], number | null]>([
    ["an older page goes in front", [user(5), user(6)], [user(3), user(4)], true, [3, 4, 5, 6], 3],
    ["the same page twice leaves each entry once", [user(3), user(5)], [user(3), user(4)], false, [3, 4, 5], 3],
    ["an empty page only ends hasMore", [user(5)], [], false, [5], 5],
  ])("history: %s", (_what, first, page, hasMore, seqs, oldest) => {
    const start = run([{ kind: "loaded", snapshot: snapshot(first, { hasMore: true }), queued: [] }]);
    const s = chatReducer(start, { kind: "page", snapshot: snapshot(page, { hasMore }) });
    expect([seqsOf(s), s.oldestSeq, s.hasMore]).toEqual([seqs, oldest, hasMore]);
  });

  it("an older page does not overwrite an entry already loaded", () => {
    const start = run([turn(5)], loaded([assistant(5, { status: "streaming" })]));
    const s = chatReducer(start, { kind: "page", snapshot: snapshot([user(4), assistant(5)]) });
    expect(s.bySeq.get(5)).toBe(start.bySeq.get(5));
  });
});
