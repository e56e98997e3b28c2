// A scriptable stand-in for the bridge's socket, for page tests only (never
// imported by the application, so it stays out of the bundle).
import type { WireFactory } from "./transport";

export type Sent = { id: number; [key: string]: unknown };

export class FakeCore {
  sent: Sent[] = [];
  private deliver: ((text: string) => void) | null = null;
  private close: (() => void) | null = null;

  /** `answer` decides the reply to each request; undefined leaves it pending. */
  constructor(private answer: (m: Sent) => { ok: unknown } | { err: unknown } | undefined = () => ({ ok: null })) {}

  factory(): WireFactory {
    return ({ onOpen, onMessage, onClose }) => {
      this.deliver = onMessage;
      this.close = onClose;
      queueMicrotask(onOpen);
      return {
        send: (text) => {
          const m = JSON.parse(text) as Sent;
          this.sent.push(m);
          const reply = this.answer(m);
          if (reply) queueMicrotask(() => this.deliver?.(JSON.stringify({ id: m.id, ...reply })));
        },
      };
    };
  }

  emit(event: string, listener: number, payload: unknown) {
    this.deliver?.(JSON.stringify({ event, listener, payload }));
  }

  drop() {
    this.close?.();
  }
}

/** A socket the bridge refuses, as for a page opened outside the app. */
export const refusedWire: WireFactory = ({ onClose }) => {
  queueMicrotask(onClose);
  return { send: () => {} };
};
