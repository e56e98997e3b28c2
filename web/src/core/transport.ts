// The page's only link to the core: one WebSocket to the shell's bridge.
// Commands go out as {"id","cmd","args"} and come back as {"id","ok"} or
// {"id","err"}; subscriptions are {"id","listen"} / {"id","unlisten","listener"}
// and events arrive as {"event","listener","payload"}.
//
// Outside the shell (no session cookie) the bridge refuses the socket: every
// call then rejects and no event arrives.

export type EventRecord = { event: string; id: number; payload: unknown };
export type EventHandler = (event: EventRecord) => void;

/** A duplex text channel; the real one is a WebSocket, tests plug in a fake. */
export interface Wire {
  send(text: string): void;
}
export type WireFactory = (handlers: {
  onOpen: () => void;
  onMessage: (text: string) => void;
  onClose: () => void;
}) => Wire;

export const NOT_IN_SHELL = "Grovekeep core is not reachable: the page is not running inside the app";

function webSocketWire(): WireFactory {
  return ({ onOpen, onMessage, onClose }) => {
    const scheme = location.protocol === "https:" ? "wss:" : "ws:";
    const socket = new WebSocket(`${scheme}//${location.host}/bridge`);
    socket.onopen = onOpen;
    socket.onmessage = (e) => onMessage(typeof e.data === "string" ? e.data : "");
    socket.onclose = onClose;
    socket.onerror = () => socket.close();
    return { send: (text) => socket.send(text) };
  };
}

export type ShellPresence = "unknown" | "present" | "absent";

type Pending = { resolve: (v: unknown) => void; reject: (e: unknown) => void };

class Bridge {
  private wire: Wire | null = null;
  private open = false;
  private queue: string[] = [];
  private nextId = 1;
  private pending = new Map<number, Pending>();
  private handlers = new Map<number, { event: string; handler: EventHandler }>();
  /** Whether a socket was ever accepted, or refused before it opened. */
  presence: ShellPresence = "unknown";

  constructor(private factory: WireFactory) {}

  request(message: Record<string, unknown>): Promise<unknown> {
    const id = this.nextId++;
    const text = JSON.stringify({ id, ...message });
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.connect();
      if (this.open) this.wire!.send(text);
      else this.queue.push(text);
    });
  }

  addHandler(listener: number, event: string, handler: EventHandler) {
    this.handlers.set(listener, { event, handler });
  }

  removeHandler(listener: number) {
    this.handlers.delete(listener);
  }

  private connect() {
    if (this.wire) return;
    this.wire = this.factory({
      onOpen: () => {
        this.open = true;
        this.presence = "present";
        for (const text of this.queue.splice(0)) this.wire!.send(text);
      },
      onMessage: (text) => this.receive(text),
      onClose: () => {
        if (!this.open && this.presence === "unknown") this.presence = "absent";
        // Everything in flight is lost with the socket; a later call opens a new one.
        this.wire = null;
        this.open = false;
        this.queue = [];
        this.handlers.clear();
        const lost = [...this.pending.values()];
        this.pending.clear();
        for (const p of lost) p.reject(NOT_IN_SHELL);
      },
    });
  }

  private receive(text: string) {
    let message: unknown;
    try {
      message = JSON.parse(text);
    } catch {
      return;
    }
    if (typeof message !== "object" || message === null) return;
    const m = message as Record<string, unknown>;
    if (typeof m.event === "string" && typeof m.listener === "number") {
      const entry = this.handlers.get(m.listener);
      if (entry && entry.event === m.event)
        entry.handler({ event: m.event, id: m.listener, payload: m.payload });
      return;
    }
    if (typeof m.id !== "number") return;
    const p = this.pending.get(m.id);
    if (!p) return;
    this.pending.delete(m.id);
    if ("err" in m) p.reject(m.err);
    else p.resolve(m.ok ?? null);
  }
}

let bridge = new Bridge(webSocketWire());

/** Replaces the channel under the bridge; for page tests only. */
export function installWire(factory: WireFactory) {
  bridge = new Bridge(factory);
}

/** "absent" once the bridge refused the page: it was opened outside the app. */
export function shellPresence(): ShellPresence {
  return bridge.presence;
}

export function invokeCommand<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return bridge.request({ cmd, args }) as Promise<T>;
}

/** Resolves with the listener id once delivery is live. */
export async function listenEvent(event: string, handler: EventHandler): Promise<number> {
  const current = bridge;
  const listener = (await current.request({ listen: event })) as number;
  current.addHandler(listener, event, handler);
  return listener;
}

export async function unlistenEvent(event: string, listener: number): Promise<void> {
  bridge.removeHandler(listener);
  await bridge.request({ unlisten: event, listener });
}

// Shell operations.
export const showWindow = () => invokeCommand<null>("shell:show_window");
export const pickFolder = (title: string) => invokeCommand<string | null>("shell:pick_folder", { title });
export const openLink = (url: string) => invokeCommand<null>("shell:open_link", { url });
export const startWindowDrag = () => invokeCommand<null>("shell:start_drag");
export const toggleMaximize = () => invokeCommand<null>("shell:toggle_maximize");
export const restartApp = () => invokeCommand<null>("shell:restart");

/** A release newer than the running one, as the shell's check found it; handed back to install it. */
export type UpdateHandle = { version: string };

/** Resolves to null when there is nothing newer to install. */
export async function checkForUpdate(): Promise<UpdateHandle | null> {
  const found = await invokeCommand<unknown>("shell:check_update");
  if (found === null) return null;
  const version = (found as { version?: unknown } | undefined)?.version;
  if (typeof version !== "string") throw new Error("the update check gave no version");
  return { version };
}

/** Downloads, verifies and installs `update`; resolves once it is in place (restart to run it). */
export const downloadAndInstallUpdate = (update: UpdateHandle) =>
  invokeCommand<null>("shell:install_update", { version: update.version }).then(() => undefined);
