// GitHub for the browser tests. GitHub and gh's sign-in cannot be had here, so they are the peers
// faked, beneath the core: a loopback stand-in for GitHub's API that the core's GitHub client is
// pointed at (GROVEKEEP_GITHUB_API), and a stub gh first on the core's PATH. Every GitHub command
// the page sends and every GitHub event it gets is the core's own.
//
//   import { githubTest as test } from "./github";
//   test("...", async ({ page, core, github }) => {
//     github.api.user("ghp_token", { login: "alice" });
//     const gh = github.gh(core);
//   });
import { chmodSync, existsSync, mkdirSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { join } from "node:path";

import { test } from "./fixtures";

export type GithubUser = { login: string; name?: string | null; avatarUrl?: string | null; orgs?: string[] };

export type SeenRequest = { method: string; path: string; token: string | null };

const EMPTY_INBOX = { data: { reviewRequested: { nodes: [] }, assigned: { nodes: [] } } };

/** GitHub's API on 127.0.0.1: each token known to it is one user; any other is refused as GitHub does. */
export class FakeGithubApi {
  readonly requests: SeenRequest[] = [];
  private readonly users = new Map<string, GithubUser>();

  private constructor(private readonly server: Server) {}

  static async start(): Promise<FakeGithubApi> {
    let api: FakeGithubApi | undefined;
    const server = createServer((request, response) => api!.answer(request, response));
    api = new FakeGithubApi(server);
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
    return api;
  }

  /** Where the core's client is pointed: every host's API. */
  get base(): string {
    return `http://127.0.0.1:${(this.server.address() as AddressInfo).port}`;
  }

  /** The user that `token` signs in as, from now on. */
  user(token: string, user: GithubUser) {
    this.users.set(token, user);
  }

  async stop(): Promise<void> {
    this.server.closeAllConnections();
    await new Promise((resolve) => this.server.close(resolve));
  }

  private answer(request: IncomingMessage, response: ServerResponse) {
    request.resume();
    request.on("end", () => {
      const token = /^Bearer (.+)$/.exec(request.headers.authorization ?? "")?.[1] ?? null;
      const path = new URL(request.url ?? "/", "http://127.0.0.1").pathname;
      this.requests.push({ method: request.method ?? "", path, token });
      const send = (status: number, body: unknown) => {
        response.writeHead(status, { "content-type": "application/json" });
        response.end(JSON.stringify(body));
      };
      const user = token === null ? undefined : this.users.get(token);
      if (!user) return send(401, { message: "Bad credentials" });
      const route = `${request.method} ${path}`;
      if (route === "GET /user") return send(200, { login: user.login, name: user.name ?? null, avatar_url: user.avatarUrl ?? null });
      if (route === "GET /user/orgs") return send(200, (user.orgs ?? []).map((login) => ({ login })));
      if (route === "POST /graphql") return send(200, EMPTY_INBOX);
      send(404, { message: "Not Found" });
    });
  }
}

// gh as far as the core uses it. Its state folder holds the test's switches and what it was given:
//   auth token            prints $GH_CONFIG_DIR/token, else fails as gh does
//   auth logout           succeeds
//   auth login --with-token   stores the token read from its input; with `token-refused` present
//                         fails naming the token; with `token-hangs` never answers (pid in
//                         token-gh.pid)
//   auth login --web      the Nth attempt takes the folder web-N (its pid in web-N/pid) and waits:
//                         web-N/code prints the one-time code and waits for Enter, then for
//                         web-N/result: "token:T" signs in with T, any other text fails saying it
const GH_STUB = String.raw`#!/bin/sh
state="$(dirname "$0")/gh-state"
printf '%s | GH_CONFIG_DIR=%s\n' "$*" "$GH_CONFIG_DIR" >> "$state/calls.log"
case "$1 $2" in
  "auth token")
    if [ -f "$GH_CONFIG_DIR/token" ]; then cat "$GH_CONFIG_DIR/token"; exit 0; fi
    echo "no oauth token found for $4" >&2; exit 1 ;;
  "auth logout") exit 0 ;;
  "auth login") ;;
  *) echo "unknown command: $*" >&2; exit 1 ;;
esac
case "$*" in
  *--with-token*)
    IFS= read -r token
    if [ -f "$state/token-hangs" ]; then echo $$ > "$state/token-gh.pid"; exec sleep 600; fi
    if [ -f "$state/token-refused" ]; then echo "HTTP 401: Bad credentials for $token" >&2; exit 1; fi
    printf '%s\n' "$token" > "$GH_CONFIG_DIR/token"
    exit 0 ;;
  *--web*)
    n=1
    while ! mkdir "$state/web-$n" 2>/dev/null; do n=$((n + 1)); done
    at="$state/web-$n"
    echo $$ > "$at/pid.tmp" && mv "$at/pid.tmp" "$at/pid"
    while [ ! -f "$at/code" ] && [ ! -f "$at/result" ]; do sleep 0.05; done
    if [ -f "$at/code" ]; then
      echo "! First copy your one-time code: $(cat "$at/code")" >&2
      IFS= read -r enter
      while [ ! -f "$at/result" ]; do sleep 0.05; done
    fi
    result="$(cat "$at/result")"
    case "$result" in
      token:*) printf '%s\n' "$result" | sed 's/^token://' > "$GH_CONFIG_DIR/token"; exit 0 ;;
      "") exit 1 ;;
      *) echo "$result" >&2; exit 1 ;;
    esac ;;
esac
`;

/** Drives the stub gh of one core. */
export class GhStub {
  private readonly state: string;

  constructor(binDir: string) {
    this.state = join(binDir, "gh-state");
    mkdirSync(this.state, { recursive: true });
    writeFileSync(join(binDir, "gh"), GH_STUB);
    chmodSync(join(binDir, "gh"), 0o755);
  }

  /** Every call so far: its arguments, then the gh folder it was given. */
  calls(): string[] {
    const log = join(this.state, "calls.log");
    return existsSync(log) ? readFileSync(log, "utf8").split("\n").filter(Boolean) : [];
  }

  /** Whether a token sign-in is refused, naming the token it was given. */
  refuseTokens(refused: boolean) {
    this.switch("token-refused", refused);
  }

  /** From now on a token sign-in never hears back from its host. */
  hangTokens() {
    this.switch("token-hangs", true);
  }

  /** The pid of the token sign-in that hangs, once it has started. */
  hangingTokenPid(): number | null {
    return this.pidIn(join(this.state, "token-gh.pid"));
  }

  /** How many browser sign-ins have started. */
  webStarts(): number {
    let n = 0;
    while (existsSync(join(this.state, `web-${n + 1}`))) n += 1;
    return n;
  }

  /** The pid of the Nth browser sign-in (from 1), once it runs. */
  webPid(attempt: number): number | null {
    return this.pidIn(join(this.state, `web-${attempt}`, "pid"));
  }

  /** The Nth browser sign-in prints its one-time code. */
  showCode(attempt: number, code: string) {
    this.put(join(this.state, `web-${attempt}`, "code"), code);
  }

  /** The Nth browser sign-in is authorized and signs in with `token`. */
  authorize(attempt: number, token: string) {
    this.put(join(this.state, `web-${attempt}`, "result"), `token:${token}`);
  }

  /** The Nth browser sign-in fails, saying `text` (nothing when empty). */
  fail(attempt: number, text: string) {
    this.put(join(this.state, `web-${attempt}`, "result"), text);
  }

  private switch(name: string, on: boolean) {
    const file = join(this.state, name);
    if (on) writeFileSync(file, "");
    else rmSync(file, { force: true });
  }

  // Whole or not at all, so the stub never reads half of it.
  private put(file: string, text: string) {
    writeFileSync(`${file}.tmp`, text);
    renameSync(`${file}.tmp`, file);
  }

  private pidIn(file: string): number | null {
    return existsSync(file) ? Number(readFileSync(file, "utf8").trim()) : null;
  }
}

export type StoredAccount = {
  host?: string;
  login: string;
  name?: string | null;
  token: string;
  status?: { kind: "ok" } | { kind: "needs_reauth" } | { kind: "error"; message: string };
};

export type GithubPeers = {
  api: FakeGithubApi;
  /** The stub gh, first on the core's PATH. */
  gh(core: { binDir: string }): GhStub;
  /**
   * Writes accounts.json and each account's gh folder (holding its token) as a sign-in would have
   * left them, the API knowing each token; the core reads them at its next start.
   */
  storeAccounts(core: { dataDir: string }, accounts: StoredAccount[]): void;
};

/** The suite's `test` with GitHub beneath the core: `github` is started before the core. */
export const githubTest = test.extend<{ github: GithubPeers }>({
  github: async ({}, use) => {
    const api = await FakeGithubApi.start();
    await use({
      api,
      gh: (core) => new GhStub(core.binDir),
      storeAccounts: (core, accounts) => {
        const dir = join(core.dataDir, "github");
        mkdirSync(join(dir, "gh"), { recursive: true, mode: 0o700 });
        const stored = accounts.map((a) => {
          const host = a.host ?? "github.com";
          const configDir = join(dir, "gh", `${host}-${a.login}`);
          mkdirSync(configDir, { mode: 0o700 });
          writeFileSync(join(configDir, "token"), `${a.token}\n`, { mode: 0o600 });
          api.user(a.token, { login: a.login, name: a.name ?? null });
          return {
            id: `${host}/${a.login}`,
            host,
            api_base: api.base,
            login: a.login,
            name: a.name ?? null,
            avatar_url: null,
            orgs: [a.login.toLowerCase()],
            config_dir: configDir,
            status: a.status ?? { kind: "ok" },
          };
        });
        writeFileSync(join(dir, "accounts.json"), JSON.stringify(stored, null, 2), { mode: 0o600 });
      },
    });
    await api.stop();
  },
  env: async ({ env, github }, use) => {
    await use({ ...env, GROVEKEEP_GITHUB_API: github.api.base });
  },
});
