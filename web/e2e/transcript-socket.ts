// The page's own bridge socket routed through the test, for the chat's orders of arrival: it
// records what the page sends and receives, can hold the core's answer to a command or the
// delivery of an event until the test lets it go, and can hand the page an event the core did
// not send (as the core would send it, under the page's own listener id).
import type { Page, WebSocketRoute } from "@playwright/test";

import { scaled } from "./time-scale";

type Frame = { id?: number; cmd?: string; args?: Record<string, unknown>; listen?: string; ok?: unknown; err?: unknown };
export type EventFrame = { event: string; listener: number; payload: Record<string, unknown> };

type Gate = { release: Promise<void>; open: () => void };

function gate(): Gate {
  let open = () => {};
  const release = new Promise<void>((resolve) => (open = resolve));
  return { release, open };
}

export class TranscriptSocket {
  /** Every socket of the page (the app's own, and those of bridgeCall and bridgeListen), with its listeners. */
  private readonly sockets: { route: WebSocketRoute; listeners: Map<string, number[]> }[] = [];
  private readonly sent: (Frame & { answered?: boolean })[] = [];
  /** Events in the order the page got them. */
  readonly delivered: EventFrame[] = [];
  /** Events in the order the core sent them, held ones included. */
  readonly emitted: EventFrame[] = [];
  private readonly cmdGates = new Map<string, Gate>();
  private readonly eventGates = new Map<string, Gate>();

  static async attach(page: Page): Promise<TranscriptSocket> {
    const socket = new TranscriptSocket();
    await page.routeWebSocket(/\/bridge$/, (ws) => socket.connect(ws));
    return socket;
  }

  /** Holds the core's answers to `cmd` until the returned function is called. */
  holdAnswer(cmd: string): () => void {
    const g = gate();
    this.cmdGates.set(cmd, g);
    return () => {
      this.cmdGates.delete(cmd);
      g.open();
    };
  }

  /** Holds every delivery of `event` until the returned function is called. */
  holdEvent(event: string): () => void {
    const g = gate();
    this.eventGates.set(event, g);
    return () => {
      this.eventGates.delete(event);
      g.open();
    };
  }

  calls(cmd: string): Record<string, unknown>[] {
    return this.sent.filter((m) => m.cmd === cmd).map((m) => m.args ?? {});
  }

  /** Whether the core has answered every call of `cmd` so far (held answers count). */
  coreAnswered(cmd: string): boolean {
    const calls = this.sent.filter((m) => m.cmd === cmd);
    return calls.length > 0 && calls.every((m) => m.answered);
  }

  /** Hands the page `event` with `payload`, as if the core had sent it (to every listener ever confirmed). */
  inject(event: string, payload: Record<string, unknown>) {
    // The core sends an event to every listener of it.
    let sent = 0;
    for (const { route, listeners } of this.sockets) {
      for (const listener of listeners.get(event) ?? []) {
        route.send(JSON.stringify({ event, listener, payload }));
        sent++;
      }
    }
    if (sent === 0) throw new Error(`the page does not listen to ${event}`);
  }

  async until(match: () => boolean, what: string, idleMs = 20_000): Promise<void> {
    // A limit for an idle machine, scaled as the config's own are.
    const timeoutMs = scaled(idleMs);
    const deadline = Date.now() + timeoutMs;
    while (!match()) {
      if (Date.now() > deadline) throw new Error(`${what}: not within ${timeoutMs} ms`);
      await new Promise((r) => setTimeout(r, 50));
    }
  }

  private connect(ws: WebSocketRoute) {
    const listeners = new Map<string, number[]>();
    this.sockets.push({ route: ws, listeners });
    // Frame ids are the socket's own: each socket counts from 1.
    const pendingListens = new Map<number, string>();
    const waiting = new Map<number, Frame & { answered?: boolean }>();
    const heldIds = new Map<number, Gate>();
    const server = ws.connectToServer();
    ws.onMessage((message) => {
      const text = typeof message === "string" ? message : message.toString();
      const m = JSON.parse(text) as Frame;
      this.sent.push(m);
      if (typeof m.id === "number") waiting.set(m.id, m);
      if (typeof m.listen === "string" && typeof m.id === "number") pendingListens.set(m.id, m.listen);
      const held = m.cmd ? this.cmdGates.get(m.cmd) : undefined;
      if (held && typeof m.id === "number") heldIds.set(m.id, held);
      server.send(text);
    });
    server.onMessage((message) => {
      const text = typeof message === "string" ? message : message.toString();
      const m = JSON.parse(text) as Frame & Partial<EventFrame>;
      if (typeof m.event === "string") this.emitted.push(m as EventFrame);
      if (typeof m.id === "number") {
        const call = waiting.get(m.id);
        if (call) call.answered = true;
        const listen = pendingListens.get(m.id);
        if (listen !== undefined && typeof m.ok === "number") listeners.set(listen, [...(listeners.get(listen) ?? []), m.ok]);
      }
      // Only the held frame waits; everything else goes on past it, as a late frame would be overtaken.
      const wait = typeof m.id === "number" ? heldIds.get(m.id)?.release : m.event ? this.eventGates.get(m.event)?.release : undefined;
      const deliver = () => {
        if (typeof m.event === "string") this.delivered.push(m as EventFrame);
        ws.send(text);
      };
      if (wait) void wait.then(deliver);
      else deliver();
    });
  }
}
