// The page's own bridge socket, routed through the test: every frame the page
// sends is recorded, a test may answer a request itself (as the shell would
// for a dialog that a headless core cannot show) and may hold the core's
// answer to a request until it lets it go, to force an order of arrival.
import type { Page, WebSocketRoute } from "@playwright/test";

import { scaled } from "./time-scale";

export type Sent = { id: number; cmd?: string; args?: Record<string, unknown>; listen?: string };
export type Received = { id?: number; ok?: unknown; err?: unknown; event?: string; payload?: unknown };

type Answer = { ok: unknown } | { err: string };

export class PageSocket {
  readonly sent: Sent[] = [];
  readonly received: Received[] = [];
  private answers = new Map<string, (args: Record<string, unknown>) => Answer | undefined>();
  private holds = new Map<string, { release: Promise<void>; open: () => void }>();
  private heldIds = new Map<number, string>();
  private waiting: Array<() => void> = [];
  private pageEnds: WebSocketRoute[] = [];

  /** Routes the page's socket; call before the page is opened. */
  static async attach(page: Page): Promise<PageSocket> {
    const tap = new PageSocket();
    await page.routeWebSocket(/\/bridge$/, (ws) => tap.route(ws));
    return tap;
  }

  /** Answers `cmd` in place of the core while `answer` gives a reply. */
  answer(cmd: string, answer: (args: Record<string, unknown>) => Answer | undefined) {
    this.answers.set(cmd, answer);
  }

  /**
   * Answers the last call of `cmd` now, in place of the core (whose own answer
   * should be held for good with `hold`): a peer that finishes late.
   */
  answerLast(cmd: string, answer: Answer) {
    const frame = this.sent.filter((m) => m.cmd === cmd).at(-1);
    if (!frame) throw new Error(`no ${cmd} was sent`);
    for (const end of this.pageEnds) {
      try {
        end.send(JSON.stringify({ id: frame.id, ...answer }));
      } catch {
        // a socket the page has closed since
      }
    }
  }

  /** Holds the core's answers to `cmd` until the returned function is called. */
  hold(cmd: string): () => void {
    let open = () => {};
    const release = new Promise<void>((resolve) => (open = resolve));
    this.holds.set(cmd, { release, open });
    return () => {
      this.holds.delete(cmd);
      open();
    };
  }

  /** The arguments of every call of `cmd` so far, in order. */
  calls(cmd: string): Record<string, unknown>[] {
    return this.sent.filter((m) => m.cmd === cmd).map((m) => m.args ?? {});
  }

  /** Resolves once a frame matching `match` has been seen (sent or received). */
  async until(match: () => boolean, idleMs = 15_000): Promise<void> {
    // A limit for an idle machine, scaled as the config's own are.
    const deadline = Date.now() + scaled(idleMs);
    while (!match()) {
      if (Date.now() > deadline) throw new Error("the awaited bridge frame did not come");
      await new Promise<void>((resolve) => {
        this.waiting.push(resolve);
        setTimeout(resolve, 100);
      });
    }
  }

  private notify() {
    for (const w of this.waiting.splice(0)) w();
  }

  private route(ws: WebSocketRoute) {
    this.pageEnds.push(ws);
    const server = ws.connectToServer();
    ws.onMessage((message) => {
      const text = typeof message === "string" ? message : message.toString();
      const m = JSON.parse(text) as Sent;
      this.sent.push(m);
      this.notify();
      const answer = m.cmd ? this.answers.get(m.cmd)?.(m.args ?? {}) : undefined;
      if (answer) {
        ws.send(JSON.stringify({ id: m.id, ...answer }));
        return;
      }
      if (m.cmd && this.holds.has(m.cmd)) this.heldIds.set(m.id, m.cmd);
      server.send(text);
    });
    server.onMessage(async (message) => {
      const text = typeof message === "string" ? message : message.toString();
      const m = JSON.parse(text) as Received;
      const held = typeof m.id === "number" ? this.heldIds.get(m.id) : undefined;
      if (held !== undefined) {
        this.heldIds.delete(m.id!);
        await this.holds.get(held)?.release;
      }
      this.received.push(m);
      this.notify();
      ws.send(text);
    });
  }
}
