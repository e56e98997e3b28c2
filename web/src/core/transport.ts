// The page's only link to the core: one WebSocket to the shell's bridge.
// Commands go out as {"id","cmd","args"} and come back as {"id","ok"} or
// {"id","err"}; subscriptions are {"id","listen"} / {"id","unlisten","listener"}
// and events arrive as {"event","listener","payload"}.
//
// Outside the shell (no session cookie) the bridge refuses the socket: every
// call then rejects and no event arrives. Inside it, a socket that closes is
// replaced (after a short, growing wait): calls in flight are lost and say so,
// calls made meanwhile wait for the new socket, and every subscription is made
// again on it with the same handler.

export type EventRecord = { event: string; id: number; payload: unknown };
export type EventHandler = (event: EventRecord) => void;

/** A duplex text channel; the real one is a WebSocket, tests plug in a fake. */
export interface Wire {
  /** False when the channel is already closing: the text was not sent. */
  send(text: string): boolean | void;
  /** Ends the channel; its onClose follows. */
  close?(): void;
}
export type WireFactory = (handlers: {
  onOpen: () => void;
  onMessage: (text: string) => void;
  onClose: () => void;
}) => Wire;

export const NOT_IN_SHELL = "Grovekeep core is not reachable: the page is not running inside the app";
export const CONNECTION_LOST = "The connection to Grovekeep core was lost";

/** The largest message the core reads from the page (its bridge closes the socket on a larger one). */
export const MAX_MESSAGE_BYTES = 16 * 1024 * 1024;

export function messageTooLarge(bytes: number): string {
  return `The message is ${megabytes(bytes)}; Grovekeep accepts at most ${megabytes(MAX_MESSAGE_BYTES)} in one message.`;
}

const megabytes = (bytes: number) => `${Math.ceil((bytes / (1024 * 1024)) * 10) / 10} MB`;

/** The UTF-8 size of `text`, without encoding it where it is plainly small enough. */
export function utf8Bytes(text: string): number {
  return text.length * 3 <= MAX_MESSAGE_BYTES ? text.length : new TextEncoder().encode(text).length;
}

/** The size of the frame that sends `cmd` with `args`, at the most (its id is not known yet). */
export function commandBytes(cmd: string, args: Record<string, unknown>): number {
  return utf8Bytes(JSON.stringify({ id: Number.MAX_SAFE_INTEGER, cmd, args }));
}

/**
 * A frame from the core, as the rest of the page sees it: an answer to a request, a refusal of
 * one (its error text), or an event for a listener.
 */
export type Frame =
  | { kind: "answer"; id: number; ok: unknown }
  | { kind: "refusal"; id: number; err: unknown }
  | { kind: "event"; event: string; listener: number; payload: unknown };

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

/**
 * Checks a frame the core sent, once, where it arrives: null for anything that is none of the
 * three, which the page then never sees.
 */
export function readFrame(text: string): Frame | null {
  let message: unknown;
  try {
    message = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isObject(message)) return null;
  if (typeof message.event === "string" && typeof message.listener === "number")
    return { kind: "event", event: message.event, listener: message.listener, payload: message.payload };
  if (typeof message.id !== "number") return null;
  if ("err" in message) return { kind: "refusal", id: message.id, err: message.err };
  return { kind: "answer", id: message.id, ok: message.ok ?? null };
}

function webSocketWire(): WireFactory {
  return ({ onOpen, onMessage, onClose }) => {
    const scheme = location.protocol === "https:" ? "wss:" : "ws:";
    const socket = new WebSocket(`${scheme}//${location.host}/bridge`);
    socket.onopen = onOpen;
    socket.onmessage = (e) => onMessage(typeof e.data === "string" ? e.data : "");
    socket.onclose = onClose;
    socket.onerror = () => socket.close();
    return {
      // A closing socket drops what it is given without a word; its close event may come much later.
      send: (text) => {
        if (socket.readyState !== WebSocket.OPEN) return false;
        socket.send(text);
        return true;
      },
      close: () => socket.close(),
    };
  };
}

export type ShellPresence = "unknown" | "present" | "absent";
/** "reconnecting" from the loss of an accepted socket until a new one is open again. */
export type ConnectionState = "connecting" | "open" | "reconnecting" | "absent";

export interface RetryDelays {
  firstMs: number;
  maxMs: number;
}
const RETRY: RetryDelays = { firstMs: 100, maxMs: 2000 };

type Pending = { resolve: (v: unknown) => void; reject: (e: unknown) => void };
/** A request waiting for its answer; `unsent` holds its text until a socket has taken it. */
type Request = Pending & { unsent: string | null };

/** A subscription of the page: it outlives sockets, each of which gives it a listener id of its own. */
type Subscription = {
  event: string;
  handler: EventHandler;
  /** Its listener on the current socket; null until that socket confirmed it. */
  listener: number | null;
  /** Settles the page's listenEvent the first time a socket confirms it. */
  first: Pending | null;
};

class Bridge {
  private wire: Wire | null = null;
  private open = false;
  private nextId = 1;
  /** In the order they were made, which is the order they are sent in. */
  private pending = new Map<number, Request>();
  private subscriptions = new Map<number, Subscription>();
  private nextSubscription = 1;
  /** The current socket's listener ids, to the subscriptions they deliver to. */
  private byListener = new Map<number, number>();
  /** Whether a socket was ever accepted, or refused before it opened. */
  presence: ShellPresence = "unknown";
  state: ConnectionState = "connecting";
  private delay: number;
  private retry: ReturnType<typeof setTimeout> | null = null;
  private readonly stateWatchers = new Set<(state: ConnectionState) => void>();
  private readonly reconnectWatchers = new Set<() => void>();

  constructor(
    private factory: WireFactory,
    private retryDelays: RetryDelays,
  ) {
    this.delay = retryDelays.firstMs;
  }

  request(message: Record<string, unknown>): Promise<unknown> {
    const id = this.nextId++;
    const text = JSON.stringify({ id, ...message });
    const bytes = utf8Bytes(text);
    if (bytes > MAX_MESSAGE_BYTES) return Promise.reject(messageTooLarge(bytes));
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, unsent: text });
      if (this.open) this.flush();
      else this.connect();
    });
  }

  /** Resolves with the subscription's id once a socket delivers its events. */
  listen(event: string, handler: EventHandler): Promise<number> {
    const id = this.nextSubscription++;
    return new Promise((resolve, reject) => {
      const sub: Subscription = { event, handler, listener: null, first: null };
      sub.first = { resolve: () => resolve(id), reject };
      this.subscriptions.set(id, sub);
      if (this.open) this.listenOn(id, sub);
      else this.connect();
    });
  }

  unlisten(id: number): Promise<void> {
    const sub = this.subscriptions.get(id);
    this.subscriptions.delete(id);
    if (!sub || sub.listener === null) return Promise.resolve();
    this.byListener.delete(sub.listener);
    return this.request({ unlisten: sub.event, listener: sub.listener }).then(() => undefined);
  }

  watchState(watcher: (state: ConnectionState) => void): () => void {
    this.stateWatchers.add(watcher);
    return () => this.stateWatchers.delete(watcher);
  }

  watchReconnect(watcher: () => void): () => void {
    this.reconnectWatchers.add(watcher);
    return () => this.reconnectWatchers.delete(watcher);
  }

  /** Hands the open socket what waits for one; a socket found closing counts as lost at once. */
  private flush() {
    const wire = this.wire;
    for (const request of this.pending.values()) {
      if (!this.open || this.wire !== wire) return;
      if (request.unsent === null) continue;
      if (wire!.send(request.unsent) === false) return this.closed();
      request.unsent = null;
    }
  }

  private setState(state: ConnectionState) {
    if (this.state === state) return;
    this.state = state;
    for (const w of [...this.stateWatchers]) w(state);
  }

  /** Asks the current socket for the subscription's events; the answer maps its listener id. */
  private listenOn(id: number, sub: Subscription): Promise<void> {
    const wire = this.wire;
    // The socket went while others were being asked: the next one asks again.
    if (!this.open || !wire) return Promise.resolve();
    const message = this.nextId++;
    return new Promise<void>((settled) => {
      this.pending.set(message, {
        unsent: null,
        resolve: (listener) => {
          settled();
          if (this.wire !== wire || typeof listener !== "number") return;
          if (this.subscriptions.get(id) !== sub) {
            // Unsubscribed while the answer was on its way.
            void this.request({ unlisten: sub.event, listener }).catch(() => {});
            return;
          }
          sub.listener = listener;
          this.byListener.set(listener, id);
          const first = sub.first;
          sub.first = null;
          first?.resolve(id);
        },
        // A socket lost meanwhile: the next one listens again.
        reject: () => settled(),
      });
      if (wire.send(JSON.stringify({ id: message, listen: sub.event })) === false) this.closed();
    });
  }

  private connect() {
    if (this.wire || this.retry) return;
    const reconnecting = this.presence === "present";
    const wire = this.factory({
      onOpen: () => {
        if (this.wire !== wire) return;
        this.open = true;
        this.presence = "present";
        this.delay = this.retryDelays.firstMs;
        // Listening goes first, so that what the waiting calls cause is heard.
        const relistened = [...this.subscriptions].map(([id, sub]) => this.listenOn(id, sub));
        this.flush();
        // Found closing while it was being asked: it is lost already, and the next one is on its way.
        if (this.wire !== wire) return;
        this.setState("open");
        if (reconnecting)
          void Promise.all(relistened).then(() => {
            if (this.wire === wire) for (const w of [...this.reconnectWatchers]) w();
          });
      },
      onMessage: (text) => {
        if (this.wire === wire) this.receive(text);
      },
      onClose: () => {
        if (this.wire !== wire) return;
        this.closed();
      },
    });
    this.wire = wire;
  }

  private closed() {
    const wasOpen = this.open;
    this.wire = null;
    this.open = false;
    this.byListener.clear();
    for (const sub of this.subscriptions.values()) sub.listener = null;

    if (this.presence !== "present") {
      // Refused before it ever opened: outside the app. Nothing is kept; a later call tries anew.
      this.presence = "absent";
      const lost = [...this.pending.values()];
      this.pending.clear();
      const subs = [...this.subscriptions.values()];
      this.subscriptions.clear();
      for (const p of lost) p.reject(NOT_IN_SHELL);
      for (const sub of subs) sub.first?.reject(NOT_IN_SHELL);
      this.setState("absent");
      return;
    }
    // Inside the app the page keeps trying: what the socket had taken is lost, the rest waits.
    const lost: Request[] = [];
    for (const [id, request] of this.pending) {
      if (request.unsent !== null) continue;
      this.pending.delete(id);
      lost.push(request);
    }
    for (const p of lost) p.reject(CONNECTION_LOST);
    if (wasOpen) this.delay = this.retryDelays.firstMs;
    this.setState("reconnecting");
    const delay = this.delay;
    this.delay = Math.min(this.delay * 2, this.retryDelays.maxMs);
    this.retry = setTimeout(() => {
      this.retry = null;
      this.connect();
    }, delay);
  }

  private receive(text: string) {
    const frame = readFrame(text);
    if (frame === null) return;
    if (frame.kind === "event") {
      const id = this.byListener.get(frame.listener);
      const sub = id === undefined ? undefined : this.subscriptions.get(id);
      if (sub && sub.event === frame.event) sub.handler({ event: frame.event, id: id!, payload: frame.payload });
      return;
    }
    const p = this.pending.get(frame.id);
    if (!p) return;
    this.pending.delete(frame.id);
    if (frame.kind === "refusal") p.reject(frame.err);
    else p.resolve(frame.ok);
  }
}

let bridge = new Bridge(webSocketWire(), RETRY);

/** Replaces the channel under the bridge; for page tests only. */
export function installWire(factory: WireFactory, retryDelays: RetryDelays = RETRY) {
  bridge = new Bridge(factory, retryDelays);
}

/** "absent" once the bridge refused the page: it was opened outside the app. */
export function shellPresence(): ShellPresence {
  return bridge.presence;
}

export function connectionState(): ConnectionState {
  return bridge.state;
}

/** Calls `watcher` with each change of the connection's state; returns the action that stops it. */
export function watchConnection(watcher: (state: ConnectionState) => void): () => void {
  return bridge.watchState(watcher);
}

/**
 * Calls `watcher` each time the page is connected again after losing the core, once every
 * subscription listens again: what happened meanwhile was not heard, so state is read anew.
 */
export function onReconnected(watcher: () => void): () => void {
  return bridge.watchReconnect(watcher);
}

export function invokeCommand<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return bridge.request({ cmd, args }) as Promise<T>;
}

/**
 * Resolves with the subscription's id once delivery is live. The subscription lasts until
 * unlistenEvent, across lost connections: the bridge listens again on every new socket.
 */
export function listenEvent(event: string, handler: EventHandler): Promise<number> {
  return bridge.listen(event, handler);
}

export function unlistenEvent(_event: string, id: number): Promise<void> {
  return bridge.unlisten(id);
}
