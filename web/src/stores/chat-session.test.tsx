import { act, StrictMode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";

import { assistant, emptySummary, snapshot, text, user } from "@/core/chat-fixtures.test-util";
import type { ChatSnapshot } from "@/core/chat-types";
import { FakeCore, type Sent } from "@/core/fake-wire";
import { installWire } from "@/core/transport";

import { useChatSession, type ChatSession } from "./chat-session";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const settle = () => act(() => new Promise<void>((r) => setTimeout(r, 0)));
// Streamed pieces are applied once a frame.
const nextFrame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));

/** A core that confirms every subscription and holds chat_open and chat_history until told. */
class Core {
  private fake: FakeCore;
  private reply: (text: string) => void = () => {};
  private listeners = new Map<string, number>();
  private nextListener = 1;
  held: Sent[] = [];
  holdListens = false;
  /** Commands that fail, with the core's text. */
  failing: Record<string, string> = {};
  private heldListens: Sent[] = [];

  constructor() {
    this.fake = new FakeCore((m) => {
      if (typeof m.listen === "string") {
        if (this.holdListens) {
          this.heldListens.push(m);
          return undefined;
        }
        return { ok: this.listen(m.listen) };
      }
      if (m.cmd === "chat_open" || m.cmd === "chat_history") {
        this.held.push(m);
        return undefined;
      }
      const err = this.failing[m.cmd as string];
      return err ? { err } : { ok: null };
    });
    const factory = this.fake.factory();
    installWire((handlers) => {
      this.reply = handlers.onMessage;
      return factory(handlers);
    });
  }

  private listen(event: string) {
    const id = this.nextListener++;
    this.listeners.set(event, id);
    return id;
  }

  get sent() {
    return this.fake.sent;
  }

  commands(cmd: string) {
    return this.fake.sent.filter((m) => m.cmd === cmd).map((m) => m.args);
  }

  async confirmListens() {
    for (const m of this.heldListens.splice(0))
      this.reply(JSON.stringify({ id: m.id, ok: this.listen(m.listen as string) }));
    await settle();
  }

  async answer(cmd: string, result: ChatSnapshot | { err: string }, which: "oldest" | "newest" = "oldest") {
    const matching = this.held.filter((m) => m.cmd === cmd);
    const at = this.held.indexOf(matching[which === "oldest" ? 0 : matching.length - 1]);
    const [m] = this.held.splice(at, 1);
    this.reply(JSON.stringify("err" in result ? { id: m.id, err: result.err } : { id: m.id, ok: result }));
    await settle();
  }

  /** Loses the socket; the page is back on a new one after the bridge's first wait. */
  async reconnect() {
    this.held = [];
    this.fake.drop();
    await act(() => new Promise<void>((r) => setTimeout(r, 150)));
  }

  /** Events that arrive in one go, with no frame drawn between them. */
  async emitTogether(events: [string, object][]) {
    await act(async () => {
      for (const [event, payload] of events) this.fake.emit(event, this.listeners.get(event)!, payload);
    });
  }

  async emit(event: string, payload: object) {
    await act(async () => {
      this.fake.emit(event, this.listeners.get(event)!, payload);
      await nextFrame();
    });
  }
}

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
});

async function mount(workspaceId = "w1", strict = false) {
  const view: { current: ChatSession } = { current: null! };
  function Probe({ id }: { id: string }) {
    view.current = useChatSession(id);
    return null;
  }
  root = createRoot(document.createElement("div"));
  act(() => root!.render(strict ? <StrictMode><Probe id={workspaceId} /></StrictMode> : <Probe id={workspaceId} />));
  await settle();
  return view;
}

const seqs = (s: ChatSession) => s.entries.map((e) => e.seq);
const turnEnd = (workspaceId: string, entrySeq: number) => ({
  workspaceId, entrySeq, status: "completed", summary: emptySummary, usage: null, endedAt: 2000,
});

describe("useChatSession", () => {
  it("is ready only once all nine subscriptions are live", async () => {
    const core = new Core();
    core.holdListens = true;
    const chat = await mount();
    expect(core.sent.filter((m) => "listen" in m).map((m) => m.listen)).toHaveLength(9);
    expect(chat.current.ready).toBe(false);
    await core.confirmListens();
    expect(chat.current.ready).toBe(true);
  });

  it("loads the newest page on mount and again on chat:reset", async () => {
    const core = new Core();
    const chat = await mount();
    expect(chat.current.loading).toBe(true);
    await core.answer("chat_open", snapshot([user(1), assistant(2, { status: "completed" })], { hasMore: true }));
    expect([seqs(chat.current), chat.current.loading, chat.current.hasMore]).toEqual([[1, 2], false, true]);
    await core.emit("chat:reset", { workspaceId: "w1" });
    expect(chat.current.loading).toBe(true);
    await core.answer("chat_open", snapshot([user(7)]));
    expect(seqs(chat.current)).toEqual([7]);
    expect(core.commands("chat_open")).toEqual([{ workspaceId: "w1" }, { workspaceId: "w1" }]);
  });

  it("applies the events that arrive during chat_open after the snapshot, so busy ends with chat:turn", async () => {
    const core = new Core();
    const chat = await mount();
    await core.emit("chat:block", { workspaceId: "w1", entrySeq: 2, block: text("t", ""), textAppend: "lo" });
    await core.emit("chat:turn", turnEnd("w1", 2));
    await core.answer("chat_open", snapshot([user(1), assistant(2, { status: "streaming", blocks: [text("t", "Hel")] })]));
    expect(chat.current.busy).toBe(false);
    expect(chat.current.entries[1]).toMatchObject({ status: "completed", blocks: [text("t", "Hello")] });
  });

  it("applies exactly the changes made after the snapshot was read, and reads nothing again at the turn's end", async () => {
    const core = new Core();
    const chat = await mount();
    const piece = (textAppend: string, rev: number) =>
      core.emit("chat:block", { workspaceId: "w1", entrySeq: 2, block: text("t", ""), textAppend, rev });
    // " b" came before the page was read, " b" again and " c" after it.
    await piece(" b", 1);
    await piece(" b", 2);
    await core.answer("chat_open", snapshot([user(1), assistant(2, { status: "streaming", blocks: [text("t", "a b")] })],
      { running: { entrySeq: 2, rev: 1 } }));
    await piece(" c", 3);
    expect(chat.current.entries[1]).toMatchObject({ blocks: [text("t", "a b b c")] });
    await core.emit("chat:turn", turnEnd("w1", 2));
    expect(chat.current.entries[1]).toMatchObject({ status: "completed", blocks: [text("t", "a b b c")] });
    expect(core.commands("chat_history")).toEqual([]);
  });

  it("a failed chat_open leaves the transcript empty and ends loading", async () => {
    const core = new Core();
    const chat = await mount();
    await core.answer("chat_open", { err: "unknown workspace" });
    expect([chat.current.entries, chat.current.loading]).toEqual([[], false]);
  });

  it.each([
    ["chat:entry", { entry: user(9) }],
    ["chat:turn", turnEnd("", 2)],
    ["chat:permission", { entrySeq: 2, requestId: "p", toolCallId: "", title: null, options: [] }],
    ["chat:context", { used: 1, max: 2 }],
    ["workspace:todos", { todos: [{ content: "x", status: "pending", priority: "high" }] }],
  ])("ignores %s of another workspace", async (event, payload) => {
    const core = new Core();
    const chat = await mount();
    await core.answer("chat_open", snapshot([assistant(2)]));
    const before = chat.current;
    await core.emit(event, { ...payload, workspaceId: "w2" });
    expect(chat.current).toBe(before);
  });

  it("is busy from the queued entry until chat:turn", async () => {
    const core = new Core();
    const chat = await mount();
    await core.answer("chat_open", snapshot([]));
    await core.emit("chat:entry", { workspaceId: "w1", entry: user(1) });
    await core.emit("chat:entry", { workspaceId: "w1", entry: assistant(2) });
    expect(chat.current.busy).toBe(true);
    await core.emit("chat:turn", turnEnd("w1", 2));
    expect(chat.current.busy).toBe(false);
  });

  it("keeps untouched entries and blocks identical while a block streams", async () => {
    const core = new Core();
    const chat = await mount();
    await core.answer("chat_open", snapshot([user(1), assistant(2, { status: "streaming", blocks: [text("a", "x"), text("b", "y")] })]));
    const [u, a] = chat.current.entries;
    await core.emit("chat:block", { workspaceId: "w1", entrySeq: 2, block: text("b", ""), textAppend: "z" });
    const [u2, a2] = chat.current.entries;
    expect(u2).toBe(u);
    expect(a2).not.toBe(a);
    if (a.type !== "assistant" || a2.type !== "assistant") throw new Error("not an assistant entry");
    expect(a2.blocks[0]).toBe(a.blocks[0]);
    expect(a2.blocks[1]).toEqual(text("b", "yz"));
  });

  it("applies the pieces that came before a turn's end before it, though no frame was drawn between them", async () => {
    const core = new Core();
    const chat = await mount();
    await core.answer("chat_open", snapshot([user(1), assistant(2, { status: "streaming", blocks: [text("t", "a")] })],
      { running: { entrySeq: 2, rev: 0 } }));
    const piece = (textAppend: string, rev: number): [string, object] =>
      ["chat:block", { workspaceId: "w1", entrySeq: 2, block: text("t", ""), textAppend, rev }];
    await core.emitTogether([piece(" b", 1), piece(" c", 2), ["chat:turn", turnEnd("w1", 2)]]);
    expect(chat.current.entries[1]).toMatchObject({ status: "completed", blocks: [text("t", "a b c")] });
    expect(chat.current.busy).toBe(false);
  });

  it("answering a permission removes the card before the command is sent", async () => {
    const core = new Core();
    const chat = await mount();
    await core.answer("chat_open", snapshot([assistant(2)]));
    const request = { workspaceId: "w1", entrySeq: 2, requestId: "p1", toolCallId: "c", title: null, options: [] };
    await core.emit("chat:permission", request);
    await core.emit("chat:permission", request);
    expect(chat.current.permissions).toHaveLength(1);
    act(() => chat.current.answerPermission("p1", null));
    expect(chat.current.permissions).toEqual([]);
    await settle();
    expect(core.commands("chat_answer_permission")).toEqual([{ workspaceId: "w1", requestId: "p1", optionId: null }]);
  });

  it("pressing Load earlier messages twice quickly asks once and repeats no entry", async () => {
    const core = new Core();
    const chat = await mount();
    await core.answer("chat_open", snapshot([user(51), user(52)], { hasMore: true }));
    let first!: Promise<void>, second!: Promise<void>;
    act(() => {
      first = chat.current.loadMore();
      second = chat.current.loadMore();
    });
    expect(second).toBe(first);
    await settle();
    expect(core.commands("chat_history")).toEqual([{ workspaceId: "w1", beforeSeq: 51 }]);
    await core.answer("chat_history", snapshot([user(49), user(50)], { hasMore: true }));
    expect(seqs(chat.current)).toEqual([49, 50, 51, 52]);
    act(() => void chat.current.loadMore());
    await settle();
    expect(core.commands("chat_history")[1]).toEqual({ workspaceId: "w1", beforeSeq: 49 });
  });

  // The first page held 49-50; 51-52 came meanwhile, and a reload reads 51-52 as the newest page.
  it.each([
    ["pressed while a chat:reset reload runs", "reset", "during"],
    ["pressed while a reconnect reload runs", "reconnect", "during"],
    ["asked for before a chat:reset, answered after its reload", "reset", "before"],
  ] as const)("Load earlier messages %s gives a contiguous history", async (_, reload, press) => {
    const core = new Core();
    const chat = await mount();
    await core.answer("chat_open", snapshot([user(49), user(50)], { hasMore: true }));
    let paged!: Promise<void>;
    if (press === "before") act(() => void (paged = chat.current.loadMore()));
    if (reload === "reset") await core.emit("chat:reset", { workspaceId: "w1" });
    else await core.reconnect();
    expect([chat.current.loading, chat.current.hasMore]).toEqual([true, false]);
    if (press === "during") act(() => void (paged = chat.current.loadMore()));
    await settle();
    if (press === "before") await core.answer("chat_history", snapshot([user(47), user(48)], { hasMore: true }));
    // Nothing is asked below the old first page while the reload runs.
    expect(core.held.map((m) => m.cmd)).toEqual(["chat_open"]);

    await core.answer("chat_open", snapshot([user(51), user(52)], { hasMore: true }));
    expect(core.commands("chat_history").at(-1)).toEqual({ workspaceId: "w1", beforeSeq: 51 });
    await core.answer("chat_history", snapshot([user(49), user(50)], { hasMore: true }));
    await act(() => paged);
    expect([seqs(chat.current), chat.current.hasMore]).toEqual([[49, 50, 51, 52], true]);
  });

  // Mounting read 49-50; a chat:reset's reload reads 51-52 while the first read is still out.
  it.each([
    ["last", ["newest", "oldest"]],
    ["first", ["oldest", "newest"]],
  ] as const)("the answer of a load a later one replaced, coming %s, changes nothing", async (_, order) => {
    const core = new Core();
    const chat = await mount();
    await core.emit("chat:reset", { workspaceId: "w1" });
    const answers = { oldest: snapshot([user(49), user(50)]), newest: snapshot([user(51), user(52)], { hasMore: true }) };
    const views: [number[], boolean][] = [];
    for (const which of order) {
      await core.answer("chat_open", answers[which], which);
      views.push([seqs(chat.current), chat.current.loading]);
    }
    const loaded: [number[], boolean] = [[51, 52], false];
    expect(views).toEqual(order[0] === "newest" ? [loaded, loaded] : [[[], true], loaded]);
  });

  it("setConfig changes nothing until chat:config arrives", async () => {
    const core = new Core();
    const chat = await mount();
    await core.answer("chat_open", snapshot([]));
    act(() => chat.current.setConfig("model", "big"));
    await settle();
    expect(core.commands("chat_set_config")).toEqual([{ workspaceId: "w1", id: "model", value: "big" }]);
    expect(chat.current.config).toEqual([]);
    const option = { id: "model", name: "Model", description: null, category: "model", currentValue: "big", choices: [] };
    await core.emit("chat:config", { workspaceId: "w1", options: [option] });
    expect(chat.current.config).toEqual([option]);
  });

  it("send passes the core's rejection to its caller", async () => {
    const core = new Core();
    const chat = await mount();
    await core.answer("chat_open", snapshot([]));
    core.failing.chat_send = "a turn is already in progress";
    const sending = chat.current.send("/init", "/init", null, "slash");
    await expect(sending).rejects.toBe("a turn is already in progress");
    expect(core.commands("chat_send")).toEqual([{ workspaceId: "w1", display: "/init", sent: "/init", attachments: null,
      origin: "slash", model: null, variant: null, agent: null }]);
  });

  it("under StrictMode's second mount still loads once into the live instance", async () => {
    const core = new Core();
    const chat = await mount("w1", true);
    while (core.held.length > 1) await core.answer("chat_open", snapshot([user(1)]));
    await core.answer("chat_open", snapshot([user(2)]));
    expect([seqs(chat.current), chat.current.ready]).toEqual([[2], true]);
  });
});
