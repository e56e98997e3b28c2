// GitHub for the settings tests. GitHub and gh's sign-in cannot run here, so
// GitHub is the one peer faked: this routes the page's bridge socket, answers
// the GitHub commands as the core would and sends the page the GitHub events
// the core would send; every other command and event goes to and comes from
// the real core.
import type { Page, WebSocketRoute } from "@playwright/test";

export type Account = {
  id: string;
  host: string;
  login: string;
  name: string | null;
  avatarUrl: string | null;
  orgs: string[];
  active: boolean;
  status: string | null;
};

export function account(login: string, patch: Partial<Account> = {}): Account {
  const host = patch.host ?? "github.com";
  return { id: `${host}/${login}`, host, login, name: null, avatarUrl: null, orgs: [login], active: true, status: null, ...patch };
}

type Frame = { id?: number; cmd?: string; args?: Record<string, unknown>; listen?: string; unlisten?: string; listener?: number };
type Answer = { ok: unknown } | { err: string };

export class GithubFake {
  accounts: Account[] = [];
  /** What `github_add_account_with_token` answers. */
  tokenAnswer: (args: Record<string, unknown>) => Answer = () => ({ err: "no token answer set" });
  private readonly sent: Frame[] = [];
  // Every socket the page opens, each with the listeners the core confirmed on it.
  private sockets: { ws: WebSocketRoute; listeners: Map<string, Set<number>> }[] = [];
  private pendingStarts: { ws: WebSocketRoute; id: number }[] = [];

  static async attach(page: Page): Promise<GithubFake> {
    const fake = new GithubFake();
    await page.routeWebSocket(/\/bridge$/, (ws) => fake.route(ws));
    return fake;
  }

  /** The arguments of every call of `cmd` so far. */
  calls(cmd: string): Record<string, unknown>[] {
    return this.sent.filter((f) => f.cmd === cmd).map((f) => f.args ?? {});
  }

  /** Sends an event to every listener the page has for it. */
  emit(event: string, payload: unknown) {
    for (const { ws, listeners } of this.sockets)
      for (const listener of listeners.get(event) ?? []) {
        try {
          ws.send(JSON.stringify({ event, listener, payload }));
        } catch {
          // a socket the page has closed since
        }
      }
  }

  setAccounts(accounts: Account[]) {
    this.accounts = accounts;
    this.emit("github:accounts", { accounts });
  }

  /** How many `github_start_device_login` calls still wait for their answer. */
  get startsWaiting(): number {
    return this.pendingStarts.length;
  }

  /** Answers the oldest unanswered `github_start_device_login` with a login id. */
  answerStart(loginId: string) {
    const start = this.pendingStarts.shift();
    if (start === undefined) throw new Error("no sign-in start is waiting");
    start.ws.send(JSON.stringify({ id: start.id, ok: loginId }));
  }

  /** Whether the page listens to `event` (the core has confirmed the listen). */
  listening(event: string): boolean {
    return this.sockets.some(({ listeners }) => (listeners.get(event)?.size ?? 0) > 0);
  }

  private fake(ws: WebSocketRoute, frame: Frame): Answer | "later" | undefined {
    switch (frame.cmd) {
      case "github_list_accounts":
        return { ok: this.accounts };
      case "github_review_inbox":
        return { ok: [] };
      case "github_refresh_review_inbox":
        return { ok: null };
      case "resync_github":
        this.emit("github:accounts", { accounts: this.accounts });
        this.emit("github:review_inbox", { items: [], refreshedAt: null, error: null });
        return { ok: null };
      case "github_remove_account":
        this.setAccounts(this.accounts.filter((a) => a.id !== frame.args?.accountId));
        return { ok: null };
      case "github_detect_account":
        return { ok: null };
      case "github_cancel_login":
        return { ok: null };
      case "github_start_device_login":
        this.pendingStarts.push({ ws, id: frame.id! });
        return "later";
      case "github_add_account_with_token":
        return this.tokenAnswer(frame.args ?? {});
      default:
        return undefined;
    }
  }

  private route(ws: WebSocketRoute) {
    const listeners = new Map<string, Set<number>>();
    const pendingListens = new Map<number, string>();
    this.sockets.push({ ws, listeners });
    const server = ws.connectToServer();
    ws.onMessage((message) => {
      const text = typeof message === "string" ? message : message.toString();
      const frame = JSON.parse(text) as Frame;
      this.sent.push(frame);
      if (frame.listen !== undefined && frame.id !== undefined) pendingListens.set(frame.id, frame.listen);
      if (frame.unlisten !== undefined && frame.listener !== undefined) listeners.get(frame.unlisten)?.delete(frame.listener);
      const answer = this.fake(ws, frame);
      if (answer === "later") return;
      if (answer) ws.send(JSON.stringify({ id: frame.id, ...answer }));
      else server.send(text);
    });
    server.onMessage((message) => {
      const text = typeof message === "string" ? message : message.toString();
      const frame = JSON.parse(text) as { id?: number; ok?: unknown; event?: string };
      // The real core's GitHub events would speak for a GitHub this test does not have.
      if (frame.event?.startsWith("github:")) return;
      const event = frame.id !== undefined ? pendingListens.get(frame.id) : undefined;
      if (event !== undefined) {
        pendingListens.delete(frame.id!);
        if (typeof frame.ok === "number") listeners.set(event, new Set(listeners.get(event)).add(frame.ok));
      }
      ws.send(text);
    });
  }
}
