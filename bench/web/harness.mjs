// What the page benchmarks share: a throw-away home with the scripted model of tests/agent behind
// the real opencode, the real core headless (started and stopped as often as a benchmark needs),
// real git repositories, Debian's chromium, and the reading of a performance trace into the
// main-thread time each drawn frame cost.
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

import { inheritedEnv, LOGIN_SHELL, OFFLINE_ENV, opencodeConfig } from "../../tests/agent/offline_agent.mjs";
import { chromium } from "../../web/node_modules/playwright-core/index.mjs";

// Stopped by a signal, a benchmark still runs its exit handlers (here, in engines' and WebKit's).
for (const [signal, code] of [["SIGINT", 130], ["SIGTERM", 143]]) process.once(signal, () => process.exit(code));

export const top = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const EXE = resolve(process.env.GROVEKEEP_EXE ?? join(top, "build/grovekeep"));
const AGENT_DIR = join(top, "tests/agent");
const CHROMIUM = process.env.CHROMIUM ?? "/usr/bin/chromium";
const LONG_TASK_MS = 50;

function firstLine(child, match, what) {
  return new Promise((resolvePromise, reject) => {
    const timer = setTimeout(() => reject(new Error(`${what}: nothing within 20 s`)), 20_000);
    child.once("exit", (code) => reject(new Error(`${what} exited (${code})`)));
    createInterface({ input: child.stdout }).on("line", (line) => {
      if (!match(line)) return;
      clearTimeout(timer);
      resolvePromise(line.trim());
    });
  });
}

/**
 * The machine of one benchmark run. `startCore` answers the boot URL; the port chosen on the
 * first start is kept, so the page's origin (and its local storage) stays across restarts.
 */
export async function startMachine() {
  const root = realpathSync(mkdtempSync(join(tmpdir(), "gk-bench-web-")));
  const home = join(root, "home");
  const dataDir = join(home, ".local/share/dev.grovekeep.app");
  for (const dir of [join(home, ".config/opencode"), join(home, ".local/share"), join(home, ".cache"), join(root, "shell")])
    mkdirSync(dir, { recursive: true });
  writeFileSync(join(home, ".gitconfig"), "[user]\n\tname = Bench\n\temail = bench@example.invalid\n[init]\n\tdefaultBranch = main\n");
  // The core asks the login shell for PATH; this one answers with the PATH it was given.
  const shell = join(root, "shell/bash");
  writeFileSync(shell, LOGIN_SHELL);
  chmodSync(shell, 0o755);

  const model = spawn(process.execPath, [join(AGENT_DIR, "model_server.mjs")], { stdio: ["pipe", "pipe", "inherit"] });
  const modelPort = (await firstLine(model, (l) => l.startsWith("PORT "), "model server")).slice(5);
  writeFileSync(join(home, ".config/opencode/opencode.json"), JSON.stringify(opencodeConfig(modelPort)));

  const env = {
    ...inheritedEnv(),
    HOME: home,
    XDG_CONFIG_HOME: join(home, ".config"),
    XDG_DATA_HOME: join(home, ".local/share"),
    XDG_CACHE_HOME: join(home, ".cache"),
    SHELL: shell,
    PATH: `${join(AGENT_DIR, "node_modules/.bin")}:${process.env.PATH}`,
    ...OFFLINE_ENV,
    GROVEKEEP_PORT: "0",
  };

  let core = null;
  // A benchmark that throws or is stopped takes its core (which ends its agents) and the model
  // server with it, rather than leaving them to load the machine.
  process.on("exit", () => {
    if (core && core.exitCode === null && core.signalCode === null) core.kill("SIGTERM");
    model.kill("SIGTERM");
  });
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update"],
  });

  return {
    root,
    dataDir,
    browser,
    async startCore() {
      core = spawn(EXE, ["--headless"], { env, stdio: ["ignore", "pipe", "ignore"] });
      const boot = await firstLine(core, (l) => /^http:\/\/127\.0\.0\.1:\d+\/\?boot=\S+$/.test(l.trim()), "core");
      env.GROVEKEEP_PORT = new URL(boot).port;
      return boot;
    },
    async stopCore() {
      const done = new Promise((r) => core.once("exit", r));
      core.kill("SIGTERM");
      await done;
    },
    /** A repository with one commit of README.md; `git` runs in it. */
    makeRepo(name) {
      const path = join(root, name);
      mkdirSync(path);
      const git = (...args) => execFileSync("git", args, { cwd: path, env, stdio: "ignore" });
      git("init", "-q", "-b", "main");
      writeFileSync(join(path, "README.md"), "bench\n");
      git("add", "-A");
      git("commit", "-q", "-m", "first");
      return { path, git };
    },
    async close() {
      await browser.close();
      if (core && core.exitCode === null && core.signalCode === null) await this.stopCore();
      model.stdin.end();
      model.kill("SIGTERM");
      rmSync(root, { recursive: true, force: true });
    },
  };
}

/** One command over a socket of its own, as a tool beside the page would send it. */
export const call = (page, cmd, args) =>
  page.evaluate(
    ([cmd, args]) =>
      new Promise((resolvePromise, reject) => {
        const ws = new WebSocket(`ws://${location.host}/bridge`);
        ws.onopen = () => ws.send(JSON.stringify({ id: 1, cmd, args }));
        ws.onmessage = (e) => {
          const m = JSON.parse(e.data);
          if (m.id !== 1) return;
          ws.close();
          if ("err" in m) reject(new Error(m.err));
          else resolvePromise(m.ok);
        };
      }),
    [cmd, args],
  );

export const TRACE_CATEGORIES = [
  "devtools.timeline",
  "disabled-by-default-devtools.timeline",
  "disabled-by-default-devtools.timeline.frame",
];

export const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];

/**
 * Per frame drawn on the page's main thread, the time of every task run since the previous frame
 * was drawn, the drawing task included; and the count of tasks above LONG_TASK_MS.
 */
export function frameTimes(trace) {
  const events = JSON.parse(trace).traceEvents;
  const mains = events.filter((e) => e.ph === "M" && e.name === "thread_name" && e.args?.name === "CrRendererMain");
  const tasks = (m) => events.filter((e) => e.pid === m.pid && e.tid === m.tid && e.ph === "X" && e.name === "RunTask");
  const main = mains.map((m) => ({ m, tasks: tasks(m) })).sort((a, b) => b.tasks.length - a.tasks.length)[0];
  const frameMarks = events
    .filter((e) => e.pid === main.m.pid && e.tid === main.m.tid && e.name === "BeginMainThreadFrame")
    .map((e) => e.ts);
  const list = main.tasks.sort((a, b) => a.ts - b.ts);
  const frames = [];
  let pending = { wall: 0, cpu: 0 };
  let mark = 0;
  for (const task of list) {
    pending.wall += task.dur;
    pending.cpu += task.tdur ?? task.dur;
    let draws = false;
    while (mark < frameMarks.length && frameMarks[mark] < task.ts + task.dur) {
      if (frameMarks[mark] >= task.ts) draws = true;
      mark++;
    }
    if (draws) {
      frames.push({ wall: pending.wall / 1000, cpu: pending.cpu / 1000 });
      pending = { wall: 0, cpu: 0 };
    }
  }
  const wall = frames.map((f) => f.wall).sort((a, b) => a - b);
  const cpu = frames.map((f) => f.cpu).sort((a, b) => a - b);
  return {
    frames: frames.length,
    median: percentile(wall, 50),
    p95: percentile(wall, 95),
    cpuMedian: percentile(cpu, 50),
    cpuP95: percentile(cpu, 95),
    longTasks: list.filter((t) => t.dur / 1000 > LONG_TASK_MS).length,
  };
}

export const ms = (v) => `${v.toFixed(2)} ms`;

/** The rows under their column names, each cell right-aligned to its column's name. */
export function printTable(columns, rows) {
  console.log(columns.join("  "));
  for (const cells of rows) console.log(cells.map((c, i) => String(c).padStart(columns[i].length)).join("  "));
}
