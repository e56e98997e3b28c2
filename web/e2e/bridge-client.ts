// Talking to the core over the bridge from inside a page, the way any other tool would: on a
// socket of its own, opened in the page so it carries the page's origin and session cookie, and
// independent of whatever the page's own code does with its connection.
import type { Page } from "@playwright/test";

import { scaled } from "./time-scale";

export type Outcome<T> = { ok: T } | { err: string };

/**
 * Runs in the page: one command over a fresh socket of its own. Shared with the WebKit suite,
 * whose page runs it the same way.
 */
export const callInPage = <T>([cmd, args]: readonly [string, Record<string, unknown>]) =>
  new Promise<Outcome<T>>((resolve) => {
    const ws = new WebSocket(`ws://${location.host}/bridge`);
    let settled = false;
    const done = (outcome: Outcome<T>) => {
      if (settled) return;
      settled = true;
      ws.close();
      resolve(outcome);
    };
    ws.onopen = () => ws.send(JSON.stringify({ id: 1, cmd, args }));
    ws.onmessage = (e) => {
      const m = JSON.parse(e.data as string);
      if (m.id === 1) done("err" in m ? { err: String(m.err) } : { ok: m.ok as T });
    };
    ws.onerror = () => done({ err: "socket refused" });
    ws.onclose = () => done({ err: "socket closed before the answer" });
  });

/** Answers a command's result, or throws the core's error text. */
export function settle<T>(outcome: Outcome<T>): T {
  // Thrown here rather than in the page, so the message is the core's text and nothing else.
  if ("err" in outcome) throw new Error(outcome.err);
  return outcome.ok;
}

/** One command over a fresh socket; rejects with the core's error text, or "socket refused". */
export async function bridgeCall<T = unknown>(page: Page, cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return settle(await page.evaluate(callInPage<T>, [cmd, args] as const));
}

export type EventTap<P = unknown> = {
  /** Every payload received so far, in order. */
  payloads(): Promise<P[]>;
  /** The first payload (so far or within the time limit) that matches. */
  /** `idleMs`: the limit on an idle machine, scaled to this one. */
  waitFor(match: (payload: P) => boolean, idleMs?: number): Promise<P>;
  close(): Promise<void>;
};

type Tap = { socket: WebSocket; payloads: unknown[] };
type TapWindow = { __gkTaps?: Tap[] };

/**
 * Listens to one event on a socket of its own. Resolves once the core has confirmed the listen,
 * which it does only when delivery is live, so nothing emitted afterwards can be missed. The tap
 * lives in the page: a navigation ends it.
 */
export async function bridgeListen<P = unknown>(page: Page, event: string): Promise<EventTap<P>> {
  const outcome = await page.evaluate(
    (event) =>
      new Promise<Outcome<number>>((resolve) => {
        const w = window as unknown as TapWindow;
        const tap: Tap = { socket: new WebSocket(`ws://${location.host}/bridge`), payloads: [] };
        const taps = (w.__gkTaps ??= []);
        const index = taps.push(tap) - 1;
        tap.socket.onopen = () => tap.socket.send(JSON.stringify({ id: 1, listen: event }));
        tap.socket.onmessage = (e) => {
          const m = JSON.parse(e.data as string);
          if (m.id === 1) resolve("err" in m ? { err: String(m.err) } : { ok: index });
          else if (m.event === event) tap.payloads.push(m.payload);
        };
        tap.socket.onerror = () => resolve({ err: "socket refused" });
      }),
    event,
  );
  const index = settle(outcome);
  const payloads = () => page.evaluate((i) => (window as unknown as TapWindow).__gkTaps![i].payloads as P[], index);
  return {
    payloads,
    async waitFor(match, idleMs = 15_000) {
      // A limit for an idle machine, scaled as the config's own are.
      const timeoutMs = scaled(idleMs);
      const deadline = Date.now() + timeoutMs;
      for (;;) {
        const seen = await payloads();
        const found = seen.find(match);
        if (found !== undefined) return found;
        if (Date.now() > deadline)
          throw new Error(`no matching "${event}" within ${timeoutMs} ms; received:\n${JSON.stringify(seen, null, 2)}`);
        await new Promise((r) => setTimeout(r, 100));
      }
    },
    close: () => page.evaluate((i) => (window as unknown as TapWindow).__gkTaps![i].socket.close(), index),
  };
}
