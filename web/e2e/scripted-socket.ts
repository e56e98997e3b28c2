// The page's bridge socket routed through the test, like PageSocket, with two
// more powers: one answer of the core can be held back on its own (so a later
// answer overtakes it), and the test can deliver event frames of its own to
// the page's listeners, or keep the core's events of a kind from it. Used
// where a peer the core talks to cannot run here.
import type { Page, WebSocketRoute } from "@playwright/test";

type Frame = {
  id?: number;
  cmd?: string;
  args?: Record<string, unknown>;
  listen?: string;
  unlisten?: string;
  listener?: number;
  ok?: unknown;
  err?: unknown;
  event?: string;
  payload?: unknown;
};
type Answer = { ok: unknown } | { err: string };

export class ScriptedSocket {
  readonly sent: Frame[] = [];
  readonly received: Frame[] = [];
  private page?: WebSocketRoute;
  private answers = new Map<string, (args: Record<string, unknown>) => Answer | undefined>();
  private holdNextOf = new Map<string, Promise<void>[]>();
  private heldIds = new Map<number, Promise<void>>();
  private listenIds = new Map<number, string>();
  private listeners = new Map<number, string>();
  private muted: Array<(event: string, payload: unknown) => boolean> = [];

  static async attach(page: Page): Promise<ScriptedSocket> {
    const socket = new ScriptedSocket();
    await page.routeWebSocket(/\/bridge$/, (ws) => socket.route(ws));
    return socket;
  }

  /** Answers `cmd` in place of the core while `answer` gives a reply. */
  answer(cmd: string, answer: (args: Record<string, unknown>) => Answer | undefined) {
    this.answers.set(cmd, answer);
  }

  /** Holds the core's answer to the next call of `cmd` only, until the returned function runs. */
  holdNext(cmd: string): () => void {
    let open = () => {};
    const release = new Promise<void>((resolve) => (open = resolve));
    this.holdNextOf.set(cmd, [...(this.holdNextOf.get(cmd) ?? []), release]);
    return open;
  }

  /** Keeps the core's events for which `drop` says true from the page. */
  mute(drop: (event: string, payload: unknown) => boolean) {
    this.muted.push(drop);
  }

  /** Delivers `payload` as `event` to every listener the page holds for it. */
  emit(event: string, payload: unknown) {
    for (const [listener, name] of this.listeners)
      if (name === event) this.page?.send(JSON.stringify({ event, listener, payload }));
  }

  listening(event: string): boolean {
    return [...this.listeners.values()].includes(event);
  }

  calls(cmd: string): Record<string, unknown>[] {
    return this.sent.filter((m) => m.cmd === cmd).map((m) => m.args ?? {});
  }

  private route(ws: WebSocketRoute) {
    this.page = ws;
    const server = ws.connectToServer();
    ws.onMessage((message) => {
      const text = typeof message === "string" ? message : message.toString();
      const m = JSON.parse(text) as Frame;
      this.sent.push(m);
      if (typeof m.listen === "string" && typeof m.id === "number") this.listenIds.set(m.id, m.listen);
      if (typeof m.unlisten === "string" && typeof m.listener === "number") this.listeners.delete(m.listener);
      const answer = m.cmd ? this.answers.get(m.cmd)?.(m.args ?? {}) : undefined;
      if (answer) {
        ws.send(JSON.stringify({ id: m.id, ...answer }));
        return;
      }
      const held = m.cmd ? this.holdNextOf.get(m.cmd)?.shift() : undefined;
      if (held && typeof m.id === "number") this.heldIds.set(m.id, held);
      server.send(text);
    });
    server.onMessage(async (message) => {
      const text = typeof message === "string" ? message : message.toString();
      const m = JSON.parse(text) as Frame;
      if (typeof m.event === "string" && this.muted.some((drop) => drop(m.event!, m.payload))) return;
      if (typeof m.id === "number") {
        const event = this.listenIds.get(m.id);
        if (event !== undefined && typeof m.ok === "number") this.listeners.set(m.ok, event);
        const held = this.heldIds.get(m.id);
        if (held) {
          this.heldIds.delete(m.id);
          await held;
        }
      }
      this.received.push(m);
      ws.send(text);
    });
  }
}
