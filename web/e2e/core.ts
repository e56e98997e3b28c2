// The real core, started headless in a throw-away root folder, with the real opencode agent
// running offline against the scripted model server of tests/agent.
import { spawn, type ChildProcess } from "node:child_process";
import { accessSync, chmodSync, constants, copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, realpathSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { delimiter, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

import { inheritedEnv, LOGIN_SHELL, OFFLINE_ENV, opencodeConfig } from "../../tests/agent/offline_agent.mjs";

import { scaled } from "./time-scale";

const webDir = fileURLToPath(new URL("..", import.meta.url));
const agentDir = fileURLToPath(new URL("../../tests/agent/", import.meta.url));

/** The pinned opencode of tests/agent; a test may link it into `binDir` to "install" it. */
export const OPENCODE_BIN = join(agentDir, "node_modules/.bin/opencode");

export function coreExecutable(): string {
  return resolve(webDir, process.env.GROVEKEEP_EXE ?? "../build/grovekeep");
}

export type CoreOptions = {
  /** true: the pinned opencode is on the core's PATH; false: no opencode anywhere on it. */
  opencode: boolean;
  /** Extra variables for the core; undefined removes one. Applied last. */
  env: Record<string, string | undefined>;
  /** true: the core runs from a copy of its executable in the root, which the test may change. */
  ownCopy: boolean;
};

/**
 * The core with its window instead of headless: on the X display `display`, drivable by
 * WebKitWebDriver (--target) through the inspector server at `inspector` ("127.0.0.1:PORT").
 */
export type WindowLaunch = { display: string; inspector: string };

// A virtual display has no GPU, and a test container may not allow WebKit's sandbox.
const WINDOW_ENV = {
  WEBKIT_DISABLE_COMPOSITING_MODE: "1",
  WEBKIT_DISABLE_DMABUF_RENDERER: "1",
  WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: "1",
  LIBGL_ALWAYS_SOFTWARE: "1",
};
const WINDOW_SHOWN = "[window] shown";

export type ExitStatus = { code: number | null; signal: NodeJS.Signals | null };

const BOOT_LINE = /^http:\/\/127\.0\.0\.1:\d+\/\?boot=\S+$/;
const START_LIMIT_MS = scaled(20_000);
// A core that ignores SIGTERM this long is killed, so a hung stop fails the test that checks the
// status instead of hanging the run.
const STOP_LIMIT_MS = scaled(15_000);

function waitForLine(
  child: ChildProcess,
  match: (line: string) => boolean,
  what: string,
  diagnostics: () => string,
): Promise<string> {
  return new Promise((resolvePromise, reject) => {
    const lines = createInterface({ input: child.stdout! });
    const timer = setTimeout(() => fail(new Error(`${what}: nothing within ${START_LIMIT_MS} ms\n${diagnostics()}`)), START_LIMIT_MS);
    const onExit = (code: number | null, signal: string | null) =>
      fail(new Error(`${what}: exited (${signal ?? code}) before starting\n${diagnostics()}`));
    const onError = (error: Error) => fail(error);
    function done() {
      clearTimeout(timer);
      child.off("exit", onExit);
      child.off("error", onError);
    }
    function fail(error: Error) {
      done();
      lines.close();
      reject(error);
    }
    lines.on("line", (line) => {
      if (!match(line)) return;
      done();
      resolvePromise(line);
    });
    child.once("exit", onExit);
    child.once("error", onError);
  });
}

function exited(child: ChildProcess): Promise<ExitStatus> {
  if (child.exitCode !== null || child.signalCode !== null)
    return Promise.resolve({ code: child.exitCode, signal: child.signalCode });
  return new Promise((r) => child.once("exit", (code, signal) => r({ code, signal })));
}

function isExecutable(path: string): boolean {
  try {
    accessSync(path, constants.X_OK);
    return true;
  } catch {
    return false;
  }
}

/** tests/agent/model_server.mjs; it ends by itself when its input closes. */
class ModelServer {
  private constructor(
    private readonly child: ChildProcess,
    readonly port: string,
  ) {}

  static async start(requestLog: string): Promise<ModelServer> {
    const child = spawn(process.execPath, [join(agentDir, "model_server.mjs")], {
      env: { ...process.env, MODEL_SERVER_LOG: requestLog },
      stdio: ["pipe", "pipe", "inherit"],
    });
    const line = await waitForLine(child, (l) => l.startsWith("PORT "), "model server", () => "");
    return new ModelServer(child, line.slice("PORT ".length).trim());
  }

  async stop(): Promise<void> {
    const done = exited(this.child);
    this.child.stdin?.end();
    this.child.kill("SIGTERM");
    await done;
  }
}

// What the PATH repair at start still appends past the login shell stand-in is
// $HOME/{.opencode,.local,.bun}/bin (empty, HOME is ours), /opt/homebrew/bin and /usr/local/bin:
// an opencode installed there would be found even with `opencode: false` (its test would say so).

export class Core {
  readonly root: string;
  readonly home: string;
  readonly configDir: string;
  readonly dataDir: string;
  /** Empty at start and first on the core's PATH: what a test links in here, the next probe finds. */
  readonly binDir: string;
  private readonly env: Record<string, string>;
  private readonly modelLog: string;
  private model?: ModelServer;
  private child?: ChildProcess;
  private boot = "";
  // Chosen by the system on the first start (unless a test names one), kept for restarts.
  private port?: string;
  private stderrText = "";
  private lastStatus?: ExitStatus;
  private readonly ownCopy: boolean;

  // A folder of links to every entry of `dir` but opencode.
  private withoutOpencode(dir: string, index: number): string {
    const shadow = join(this.root, `path-${index}`);
    mkdirSync(shadow);
    for (const name of readdirSync(dir)) if (name !== "opencode") symlinkSync(join(dir, name), join(shadow, name));
    return shadow;
  }

  constructor(options: CoreOptions) {
    // Resolved, so paths the core reports compare equal to ours.
    this.root = realpathSync(mkdtempSync(join(tmpdir(), "gk-e2e-")));
    this.home = join(this.root, "home");
    this.configDir = join(this.home, ".config");
    this.dataDir = join(this.home, ".local/share/dev.grovekeep.app");
    this.binDir = join(this.root, "bin");
    this.ownCopy = options.ownCopy;
    this.modelLog = join(this.root, "model-requests.jsonl");
    for (const dir of [this.configDir, join(this.home, ".local/share"), join(this.home, ".cache"), join(this.home, ".local/state"), this.binDir])
      mkdirSync(dir, { recursive: true });
    // Git in the core (commits, worktrees) needs an identity, as on any user's machine.
    writeFileSync(
      join(this.home, ".gitconfig"),
      "[user]\n\tname = Grovekeep E2E\n\temail = e2e@example.invalid\n[init]\n\tdefaultBranch = main\n",
    );
    const shell = join(this.root, "shell", "bash");
    mkdirSync(join(this.root, "shell"));
    writeFileSync(shell, LOGIN_SHELL);
    chmodSync(shell, 0o755);

    const inherited = inheritedEnv();
    const agentBin = join(agentDir, "node_modules/.bin");
    // Without the agent, a folder holding an opencode (a global install in /usr/bin, say) stands
    // on PATH as a copy of links to everything else in it, so git and the rest stay found.
    let shadows = 0;
    const rest = (inherited.PATH ?? "/usr/bin:/bin")
      .split(delimiter)
      .filter((dir) => dir && resolve(dir) !== resolve(agentBin))
      .map((dir) => (options.opencode || !isExecutable(join(dir, "opencode")) ? dir : this.withoutOpencode(dir, shadows++)));
    const path = [this.binDir, ...(options.opencode ? [agentBin] : []), ...rest].join(delimiter);

    this.env = {
      ...inherited,
      HOME: this.home,
      XDG_CONFIG_HOME: this.configDir,
      XDG_DATA_HOME: join(this.home, ".local/share"),
      XDG_CACHE_HOME: join(this.home, ".cache"),
      XDG_STATE_HOME: join(this.home, ".local/state"),
      SHELL: shell,
      PATH: path,
      ...OFFLINE_ENV,
      GROVEKEEP_PORT: "0",
    };
    for (const [name, value] of Object.entries(options.env)) {
      if (value === undefined) delete this.env[name];
      else this.env[name] = value;
    }
  }

  /** The file the core runs: its build, or the copy of it in the root. */
  get executable(): string {
    return this.ownCopy ? join(this.root, "core", "grovekeep") : coreExecutable();
  }
  get bootUrl(): string {
    return this.boot;
  }
  get origin(): string {
    return new URL(this.boot).origin;
  }
  /** Everything the core wrote on stderr, over every start of this fixture. */
  stderr(): string {
    return this.stderrText;
  }
  /** The status of the last stop; undefined while running or before the first stop. */
  get exitStatus(): ExitStatus | undefined {
    return this.lastStatus;
  }
  get running(): boolean {
    return this.child !== undefined;
  }
  /** Every request the scripted model received, in order. */
  modelRequests(): { url: string; body: unknown }[] {
    if (!existsSync(this.modelLog)) return [];
    return readFileSync(this.modelLog, "utf8")
      .split("\n")
      .filter(Boolean)
      .map((line) => {
        const { url, body } = JSON.parse(line) as { url: string; body: string };
        let parsed: unknown = body;
        try {
          parsed = JSON.parse(body);
        } catch {
          // a body that is not JSON stays text
        }
        return { url, body: parsed };
      });
  }

  /**
   * Starts the core headless (it prints its boot URL, which `bootUrl` answers), or with its window
   * when `window` says where (the window takes the boot URL itself; the start is done once it is
   * shown).
   */
  async start(window?: WindowLaunch): Promise<void> {
    if (this.child) throw new Error("the core is already running");
    const built = coreExecutable();
    if (!existsSync(built)) throw new Error(`no core at ${built}: build it (ninja -C build grovekeep) or set GROVEKEEP_EXE`);
    const exe = this.executable;
    if (this.ownCopy && !existsSync(exe)) {
      mkdirSync(join(this.root, "core"));
      copyFileSync(built, exe);
      chmodSync(exe, 0o755);
    }
    // The model server is always up, so a test that links opencode in later can still chat; only
    // PATH decides whether the core finds the agent.
    if (!this.model) {
      this.model = await ModelServer.start(this.modelLog);
      const dir = join(this.configDir, "opencode");
      mkdirSync(dir, { recursive: true });
      writeFileSync(join(dir, "opencode.json"), JSON.stringify(opencodeConfig(this.model.port, { permission: { bash: "ask" } }), null, 2));
    }
    const env = this.port ? { ...this.env, GROVEKEEP_PORT: this.port } : this.env;
    const child = spawn(exe, window ? ["--automation"] : ["--headless"], {
      env: window ? { ...env, ...WINDOW_ENV, DISPLAY: window.display, WEBKIT_INSPECTOR_SERVER: window.inspector } : env,
      stdio: ["ignore", "pipe", "pipe"],
    });
    child.stderr!.setEncoding("utf8");
    child.stderr!.on("data", (text: string) => (this.stderrText += text));
    this.lastStatus = undefined;
    this.child = child;
    if (window) return this.windowShown(child);
    try {
      this.boot = await waitForLine(child, (l) => BOOT_LINE.test(l.trim()), `core ${exe}`, () => `stderr:\n${this.stderrText}`);
    } catch (error) {
      this.child = undefined;
      child.kill("SIGKILL");
      throw error;
    }
    this.boot = this.boot.trim();
    this.port = new URL(this.boot).port;
  }

  private async windowShown(child: ChildProcess): Promise<void> {
    const end = Date.now() + START_LIMIT_MS;
    while (!this.stderrText.includes(WINDOW_SHOWN)) {
      if (child.exitCode !== null || child.signalCode !== null || Date.now() > end) {
        this.child = undefined;
        child.kill("SIGKILL");
        throw new Error(`core ${this.executable}: no window within ${START_LIMIT_MS} ms\nstderr:\n${this.stderrText}`);
      }
      await new Promise((r) => setTimeout(r, 50));
    }
  }

  /** SIGTERM and wait. Asserts nothing: the status is the caller's to check. */
  async stop(): Promise<ExitStatus> {
    const child = this.child;
    if (!child) return this.lastStatus ?? { code: null, signal: null };
    const done = exited(child);
    child.kill("SIGTERM");
    const killer = setTimeout(() => child.kill("SIGKILL"), STOP_LIMIT_MS);
    this.lastStatus = await done;
    clearTimeout(killer);
    this.child = undefined;
    return this.lastStatus;
  }

  /**
   * Stops and starts again on the same folders and the same port: the origin, and with it the
   * page's local storage, stays as across a real restart (the app's port is fixed). The boot URL is
   * new, so the page must go to it again.
   */
  async restart(): Promise<ExitStatus> {
    const status = await this.stop();
    this.stderrText += "\n----- restart -----\n";
    await this.start();
    return status;
  }

  /** Stops everything and removes the root. */
  async dispose(): Promise<void> {
    await this.stop();
    await this.model?.stop();
    rmSync(this.root, { recursive: true, force: true });
  }
}
