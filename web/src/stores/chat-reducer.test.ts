import { describe, expect, it } from "vitest";

import { assistant, emptySummary, reasoning, snapshot, system, text, tool, user } from "@/core/chat-fixtures.test-util";
import type { Block, ChatEvent, Entry, PermissionRequest } from "@/core/chat-types";

import { chatReducer, entriesOf, initialChatState, isBusy, mergeBlock, type ChatAction, type ChatState } from "./chat-reducer";

const run = (actions: ChatAction[], from: ChatState = initialChatState) => actions.reduce(chatReducer, from);
const loaded = (entries: Entry[], queued: ChatEvent[] = []) =>
  run([{ kind: "loaded", snapshot: snapshot(entries), queued }]);
const seqsOf = (s: ChatState) => entriesOf(s).map((e) => e.seq);
const blocksOf = (s: ChatState, seq: number) => (s.bySeq.get(seq) as { blocks: Block[] }).blocks;

const piece = (entrySeq: number, block: Block, textAppend: string, rev: number | null = null): ChatEvent => ({
  kind: "block", entrySeq, block: { ...block, text: "" } as Block, textAppend, rev,
});
const whole = (entrySeq: number, block: Block, rev: number | null = null): ChatEvent => ({
  kind: "block", entrySeq, block, textAppend: null, rev,
});
const asked = (req: PermissionRequest, rev: number | null = null): ChatEvent => ({ kind: "permission", request: req, rev });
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

  it("lists each permission request once, in arrival order, and answering or withdrawing removes it", () => {
    const s = run([
      asked(request("p1")),
      asked(request("p2")),
      asked({ ...request("p1"), title: "again" }),
    ]);
    expect(s.permissions.map((p) => [p.requestId, p.title])).toEqual([["p1", null], ["p2", null]]);
    expect(chatReducer(s, { kind: "answered", requestId: "p1" }).permissions.map((p) => p.requestId)).toEqual(["p2"]);
    expect(chatReducer(s, { kind: "withdrawn", requestId: "p2" }).permissions.map((p) => p.requestId)).toEqual(["p1"]);
    expect(chatReducer(s, { kind: "withdrawn", requestId: "gone" })).toBe(s);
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
      asked(request("p1")),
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
    const s = run([{
      kind: "loaded",
      snapshot: snapshot([user(1), assistant(2, { status: "streaming" })], { running: { entrySeq: 2, rev: 0 } }),
      queued: [asked(request("p1"), 1), asked(request("p2", 9)), { kind: "entry", entry: system(3) }],
    }]);
    expect(seqsOf(s)).toEqual([1, 2, 3]);
    expect(s.permissions.map((p) => p.requestId)).toEqual(["p1", "p2"]);
    // The turn's end cancels its open requests in the core: their cards go with it.
    const ended = chatReducer(s, turn(2));
    expect(isBusy(entriesOf(ended))).toBe(false);
    expect(ended.permissions.map((p) => p.requestId)).toEqual(["p2"]);
  });

  it("a request answered here is never listed again, by a late event or the next load", () => {
    const live = snapshot([assistant(2, { status: "streaming" })], { running: { entrySeq: 2, rev: 1 }, pendingPermissions: [request("p1")] });
    const s = run([
      { kind: "loaded", snapshot: live, queued: [] },
      { kind: "answered", requestId: "p1" },
      asked(request("p1"), 2),
      { kind: "loaded", snapshot: live, queued: [asked(request("p1"), 2)] },
    ]);
    expect(s.permissions).toEqual([]);
  });

  // The snapshot holds the running entry at revision 4; every change after it applies, exactly once.
  const t = text("t", "");
  const live = (stored: string) => ({ entries: [assistant(2, { status: "streaming", blocks: [text("t", stored)] })],
    running: { entrySeq: 2, rev: 4 } });
  it.each<[string, string, ChatEvent[], string]>([
    ["changes after the snapshot are applied", "Hello", [piece(2, t, ",", 5), piece(2, t, " world", 6)], "Hello, world"],
    ["changes the snapshot holds are not repeated", "Hello, wo",
      [piece(2, t, ", ", 3), piece(2, t, "wo", 4), piece(2, t, "rld", 5)], "Hello, world"],
    ["a piece equal to the loaded text's end is still applied", "ha ha", [piece(2, t, " ha", 5), piece(2, t, "!", 6)], "ha ha ha!"],
    ["a table row is not broken", "|---|", [piece(2, t, "---|", 5), piece(2, t, "\n", 6)], "|---|---|\n"],
    ["a block sent whole before the snapshot does not undo it", "Hello, wo",
      [whole(2, text("t", "Hel"), 2), piece(2, t, "lo, ", 3), piece(2, t, "wo", 4)], "Hello, wo"],
    ["the entry's first announcement does not undo it", "Hello",
      [{ kind: "entry", entry: assistant(2) }, piece(2, t, "Hello", 1), piece(2, t, "!", 5)], "Hello!"],
    ["a change arriving late, after the load, is still not repeated", "Hello", [piece(2, t, "lo", 4)], "Hello"],
  ])("text streamed around the load: %s", (_what, stored, queued, expected) => {
    const { entries, running } = live(stored);
    const s = run([{ kind: "loaded", snapshot: snapshot(entries, { running }), queued }]);
    expect(blocksOf(s, 2)).toEqual([text("t", expected)]);
  });

  it("no change of an entry the snapshot holds finished is applied again", () => {
    const done = assistant(2, { status: "completed", blocks: [text("t", "Hello")] });
    const s = loaded([done], [piece(2, t, "lo", 3), whole(2, text("t", "Hel"), 2), turn(2)]);
    expect(blocksOf(s, 2)).toEqual([text("t", "Hello")]);
  });

  it("lists the snapshot's open requests, and no request the snapshot has seen end", () => {
    const running = { entrySeq: 2, rev: 4 };
    const s = run([{
      kind: "loaded",
      snapshot: snapshot([assistant(2, { status: "streaming" })], { running, pendingPermissions: [request("open")] }),
      queued: [asked(request("open"), 2), asked(request("gone"), 3), asked(request("new"), 5)],
    }]);
    expect(s.permissions.map((p) => p.requestId)).toEqual(["open", "new"]);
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

describe("a batch of events", () => {
  const t = text("t", "a");
  const streaming = () => loaded([user(1), assistant(2, { status: "streaming", blocks: [t] }), assistant(3)]);
  it.each<[string, ChatEvent[]]>([
    ["pieces of one block", [piece(2, t, " b"), piece(2, t, " c"), piece(2, t, " d")]],
    ["pieces of which some are older than the entry's copy", [piece(2, t, " b", 1), piece(2, t, " b", 1), piece(2, t, " c", 2)]],
    ["a new entry, its pieces and its turn's end", [
      { kind: "entry", entry: assistant(4, { status: "streaming" }) }, piece(4, text("u", ""), "x"), piece(4, text("u", ""), "y"), turn(4),
    ]],
    ["pieces of two entries, then a request raised and withdrawn", [
      piece(2, t, " b"), piece(3, text("v", ""), "w"), piece(2, t, " c"), asked(request("p1")), { kind: "withdrawn", requestId: "p1" },
    ]],
    ["a request, then the end of its turn", [asked(request("p2"), 1), piece(2, t, " b", 2), turn(2)]],
  ])("%s: ends as the events one by one do, and leaves the state it was given as it was", (_what, events) => {
    const before = streaming();
    const kept = { bySeq: new Map(before.bySeq), revs: new Map(before.revs), seqs: [...before.seqs] };
    const one = run(events, before);
    const batch = chatReducer(before, { kind: "events", events });
    expect(batch).toEqual(one);
    expect([before.bySeq, before.revs, before.seqs]).toEqual([kept.bySeq, kept.revs, kept.seqs]);
    // And a later batch starts from it without changing it either.
    const after = chatReducer(batch, { kind: "events", events: [piece(2, t, " z")] });
    expect(blocksOf(after, 2)).not.toBe(blocksOf(batch, 2));
    expect(batch).toEqual(one);
  });

  it("keeps the identity of the entries no event touched", () => {
    const before = streaming();
    const s = chatReducer(before, { kind: "events", events: [piece(2, t, " b"), piece(2, t, " c")] });
    expect(s.bySeq.get(1)).toBe(before.bySeq.get(1));
    expect(s.bySeq.get(3)).toBe(before.bySeq.get(3));
    expect(blocksOf(s, 2)).toEqual([text("t", "a b c")]);
  });
});
