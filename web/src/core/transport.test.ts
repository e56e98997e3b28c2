import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { FakeCore, refusedWire, type Sent } from "./fake-wire";
import {
  CONNECTION_LOST,
  MAX_MESSAGE_BYTES,
  NOT_IN_SHELL,
  connectionState,
  installWire,
  invokeCommand,
  listenEvent,
  onReconnected,
  readFrame,
  unlistenEvent,
  watchConnection,
  type EventRecord,
} from "./transport";

/** A core that numbers listeners per socket from 1, as the real one does, and answers commands with their name. */
function listeningCore(answer?: (m: Sent) => { ok: unknown } | { err: unknown } | undefined) {
  let nextListener = 1;
  const core = new FakeCore((m) => {
    if ("listen" in m) return { ok: nextListener++ };
    if ("unlisten" in m) return { ok: null };
    return answer ? answer(m) : { ok: m.cmd };
  });
  const factory = core.factory();
  installWire((handlers) => {
    nextListener = 1;
    return factory(handlers);
  });
  return core;
}

const tick = () => vi.advanceTimersByTimeAsync(0);
const listensOn = (core: FakeCore, from: number) =>
  core.sent.slice(from).filter((m) => "listen" in m).map((m) => m.listen);

describe("the bridge's socket", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("is opened again after a loss, 100 ms doubling to 2 s while the core stays away, then at once again", async () => {
    const core = listeningCore();
    await invokeCommand("list_projects");
    core.refusing = true;
    core.drop();
    const attemptsAt: number[] = [];
    const start = Date.now();
    for (let i = 0; i < 7; i++) {
      const before = core.connections;
      while (core.connections === before) await vi.advanceTimersByTimeAsync(10);
      attemptsAt.push(Date.now() - start);
    }
    const gaps = attemptsAt.map((t, i) => t - (attemptsAt[i - 1] ?? 0));
    expect(gaps).toEqual([100, 200, 400, 800, 1600, 2000, 2000]);
    expect(connectionState()).toBe("reconnecting");

    core.refusing = false;
    await vi.advanceTimersByTimeAsync(2000);
    expect(connectionState()).toBe("open");
    // A later loss starts again from the shortest wait.
    const before = core.connections;
    core.drop();
    await vi.advanceTimersByTimeAsync(100);
    expect(core.connections).toBe(before + 1);
  });

  it("listens again for every live subscription, once each, and hands its events to the same handler", async () => {
    const core = listeningCore();
    const got: [string, unknown][] = [];
    const record = (e: EventRecord) => got.push([e.event, e.payload]);
    const [turn, entry, gone] = await Promise.all([
      listenEvent("chat:turn", record),
      listenEvent("chat:entry", record),
      listenEvent("chat:reset", record),
    ]);
    await unlistenEvent("chat:reset", gone);
    const reconnects = vi.fn();
    onReconnected(reconnects);

    const sentBefore = core.sent.length;
    core.drop();
    await vi.advanceTimersByTimeAsync(100);
    expect(listensOn(core, sentBefore)).toEqual(["chat:turn", "chat:entry"]);
    await tick();
    expect(reconnects).toHaveBeenCalledTimes(1);

    // The new socket numbered the listeners anew: 1 is now chat:turn's, 2 chat:entry's.
    core.emit("chat:turn", 1, { n: 1 });
    core.emit("chat:entry", 2, { n: 2 });
    core.emit("chat:reset", 3, { n: 3 });
    expect(got).toEqual([["chat:turn", { n: 1 }], ["chat:entry", { n: 2 }]]);
    await unlistenEvent("chat:turn", turn);
    expect(core.sent.at(-1)).toMatchObject({ unlisten: "chat:turn", listener: 1 });
    expect(entry).not.toBe(turn);
  });

  it("rejects what was in flight with the loss, and sends what is called meanwhile on the new socket, after the listens", async () => {
    const core = listeningCore((m) => (m.cmd === "slow" ? undefined : { ok: m.cmd }));
    await listenEvent("chat:turn", () => {});
    const inFlight = invokeCommand("slow");
    await tick();
    core.drop();
    await expect(inFlight).rejects.toBe(CONNECTION_LOST);

    const meanwhile = invokeCommand("chat_send");
    const sentBefore = core.sent.length;
    await vi.advanceTimersByTimeAsync(100);
    await expect(meanwhile).resolves.toBe("chat_send");
    expect(core.sent.slice(sentBefore).map((m) => m.listen ?? m.cmd)).toEqual(["chat:turn", "chat_send"]);
  });

  it("a call given to a socket that is already closing waits for the next one instead of being lost", async () => {
    const core = listeningCore();
    await listenEvent("chat:turn", () => {});
    core.startClosing();
    const call = invokeCommand("chat_send");
    expect(connectionState()).toBe("reconnecting");
    await vi.advanceTimersByTimeAsync(100);
    await expect(call).resolves.toBe("chat_send");
  });

  // The new socket takes `takes` of the two listens and the waiting call, then is found closing.
  it.each([
    ["the first listen", 0],
    ["the second listen", 1],
    ["the waiting call", 2],
  ])("a new socket found closing at %s leaves the state reconnecting until one opens for good", async (_, takes) => {
    const core = listeningCore();
    await Promise.all([listenEvent("chat:turn", () => {}), listenEvent("chat:entry", () => {})]);
    const states: string[] = [];
    watchConnection((s) => states.push(s));
    const reconnects = vi.fn();
    onReconnected(reconnects);

    core.drop();
    const call = invokeCommand("chat_send");
    core.closingAfter = takes;
    await vi.advanceTimersByTimeAsync(100);
    expect(core.connections).toBe(2);
    expect(connectionState()).toBe("reconnecting");
    expect(reconnects).not.toHaveBeenCalled();

    // The next socket is asked for after the next wait, and that one stays.
    await vi.advanceTimersByTimeAsync(200);
    expect(core.connections).toBe(3);
    expect(connectionState()).toBe("open");
    await expect(call).resolves.toBe("chat_send");
    expect(reconnects).toHaveBeenCalledTimes(1);
    expect(states).toEqual(["reconnecting", "open"]);
  });

  it("a subscription ended while a new socket asks for it again is ended on that socket as well, and hears nothing", async () => {
    let holdListens = false;
    const held: Sent[] = [];
    const core = new FakeCore((m) => {
      if (!("listen" in m)) return { ok: null };
      if (!holdListens) return { ok: 1 };
      held.push(m);
      return undefined;
    });
    installWire(core.factory());
    const got: unknown[] = [];
    const turn = await listenEvent("chat:turn", (e) => got.push(e.payload));

    holdListens = true;
    core.drop();
    await vi.advanceTimersByTimeAsync(100);
    expect(held.map((m) => m.listen)).toEqual(["chat:turn"]);
    // Not yet known to the new socket: nothing to tell it.
    const sentBefore = core.sent.length;
    await unlistenEvent("chat:turn", turn);
    expect(core.sent.length).toBe(sentBefore);

    // Its answer comes after all: the listener it names is given back at once.
    core.reply(held[0].id, { ok: 5 });
    await tick();
    expect(core.sent.slice(sentBefore)).toEqual([{ id: expect.any(Number), unlisten: "chat:turn", listener: 5 }]);
    core.emit("chat:turn", 5, { late: true });
    expect(got).toEqual([]);
  });

  it("a subscription asked for while the socket is down is live once it is back", async () => {
    const core = listeningCore();
    await invokeCommand("list_projects");
    core.drop();
    const got: unknown[] = [];
    const subscribed = listenEvent("chat:turn", (e) => got.push(e.payload));
    await vi.advanceTimersByTimeAsync(100);
    await subscribed;
    core.emit("chat:turn", 1, "x");
    expect(got).toEqual(["x"]);
  });

  it("outside the app it rejects with its own text and does not try again by itself", async () => {
    let attempts = 0;
    installWire((handlers) => {
      attempts++;
      return refusedWire(handlers);
    });
    await expect(invokeCommand("list_projects")).rejects.toBe(NOT_IN_SHELL);
    await expect(listenEvent("chat:turn", () => {})).rejects.toBe(NOT_IN_SHELL);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(attempts).toBe(2);
    expect(connectionState()).toBe("absent");
  });

  it("refuses a message larger than the core reads, without sending it", async () => {
    const core = listeningCore();
    await expect(invokeCommand("chat_send", { sent: "x".repeat(MAX_MESSAGE_BYTES) })).rejects.toMatch(
      /^The message is 16\.1 MB; Grovekeep accepts at most 16 MB in one message\.$/,
    );
    expect(core.sent).toEqual([]);
    await expect(invokeCommand("chat_send", { sent: "x".repeat(MAX_MESSAGE_BYTES - 100) })).resolves.toBe("chat_send");
    // Two frames of 16 MB built, encoded and read back: slow on a busy machine.
  }, 30_000);
});

describe("a frame from the core", () => {
  it.each<[string, string, ReturnType<typeof readFrame>]>([
    ["an answer", '{"id":3,"ok":["main"]}', { kind: "answer", id: 3, ok: ["main"] }],
    ["an answer without a result is null", '{"id":3}', { kind: "answer", id: 3, ok: null }],
    ["a refusal, even with a result", '{"id":3,"err":"unknown workspace","ok":1}', { kind: "refusal", id: 3, err: "unknown workspace" }],
    ["an event", '{"event":"chat:turn","listener":2,"payload":{"workspaceId":"w"}}',
      { kind: "event", event: "chat:turn", listener: 2, payload: { workspaceId: "w" } }],
    ["an event whose listener is text", '{"event":"chat:turn","listener":"2","payload":{}}', null],
    ["an answer whose id is text", '{"id":"3","ok":1}', null],
    ["an event without a listener, read by its id", '{"event":"chat:turn","id":4,"ok":1}', { kind: "answer", id: 4, ok: 1 }],
    ["a list", "[1,2]", null],
    ["a number", "7", null],
    ["not JSON", "{id:1", null],
    ["empty", "", null],
  ])("%s", (_what, text, frame) => {
    expect(readFrame(text)).toEqual(frame);
  });

  it("that is malformed reaches no handler and settles no call", async () => {
    const core = new FakeCore((m) => ("listen" in m ? { ok: 1 } : undefined));
    installWire(core.factory());
    const got: unknown[] = [];
    await listenEvent("chat:turn", (e) => got.push(e.payload));
    const call = invokeCommand("slow");
    let settled = false;
    void call.then(() => (settled = true), () => (settled = true));
    core.emit("chat:turn", "1" as unknown as number, { n: 0 });
    core.reply("2" as unknown as number, { ok: 1 });
    await new Promise((r) => setTimeout(r, 0));
    expect(got).toEqual([]);
    expect(settled).toBe(false);
    core.emit("chat:turn", 1, { n: 1 });
    expect(got).toEqual([{ n: 1 }]);
  });
});
