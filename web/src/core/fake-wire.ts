// A scriptable stand-in for the bridge's socket, for page tests only (never
// imported by the application, so it stays out of the bundle).
import type { WireFactory } from "./transport";

export type Sent = { id: number; [key: string]: unknown };

export class FakeCore {
  sent: Sent[] = [];
  /** Sockets asked for so far, refused ones included. */
  connections = 0;
  /** While true, every new socket is refused before it opens (a core that is away). */
  refusing = false;
  /**
   * When set, the next socket opens and takes this many messages, then is found closing: it takes
   * nothing more, and its close never comes.
   */
  closingAfter: number | null = null;
  private deliver: ((text: string) => void) | null = null;
  private close: (() => void) | null = null;
  private closing: (() => void) | null = null;

  /** `answer` decides the reply to each request; undefined leaves it pending. */
  constructor(private answer: (m: Sent) => { ok: unknown } | { err: unknown } | undefined = () => ({ ok: null })) {}

  factory(): WireFactory {
    return ({ onOpen, onMessage, onClose }) => {
      this.connections++;
      if (this.refusing) {
        queueMicrotask(onClose);
        return { send: () => {} };
      }
      let live = true;
      let takes = this.closingAfter ?? Number.POSITIVE_INFINITY;
      this.closingAfter = null;
      const deliver = (text: string) => live && onMessage(text);
      this.deliver = deliver;
      this.close = () => {
        if (!live) return;
        live = false;
        onClose();
      };
      this.closing = () => {
        live = false;
      };
      queueMicrotask(onOpen);
      return {
        send: (text) => {
          if (!live) return false;
          if (takes-- <= 0) {
            live = false;
            return false;
          }
          const m = JSON.parse(text) as Sent;
          this.sent.push(m);
          const reply = this.answer(m);
          if (reply) queueMicrotask(() => deliver(JSON.stringify({ id: m.id, ...reply })));
        },
      };
    };
  }

  /** Answers request `id` on the current socket now: for one the answerer left pending. */
  reply(id: number, reply: { ok: unknown } | { err: unknown }) {
    this.deliver?.(JSON.stringify({ id, ...reply }));
  }

  emit(event: string, listener: number, payload: unknown) {
    this.deliver?.(JSON.stringify({ event, listener, payload }));
  }

  /** Starts closing the current socket: it takes nothing more, and its close comes later (or never). */
  startClosing() {
    this.closing?.();
  }

  /** Closes the current socket, as a lost connection does. */
  drop() {
    this.close?.();
  }
}

/** A socket the bridge refuses, as for a page opened outside the app. */
export const refusedWire: WireFactory = ({ onClose }) => {
  queueMicrotask(onClose);
  return { send: () => {} };
};
