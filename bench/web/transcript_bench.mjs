// Usage: node bench/web/transcript_bench.mjs (after `ninja -C build grovekeep web_seed_chat`; GROVEKEEP_EXE, CHROMIUM override the paths)
//
// The transcript while an answer streams into a long conversation: the real core headless, the
// real opencode on the scripted model of tests/agent, the page in Debian's chromium. For each size
// a conversation of that many stored entries is written into chat.db through the chat store
// before the core starts; the session is opened, then the scripted model streams an answer at 50
// chunks a second for 20 seconds. A performance trace of the page gives, per drawn frame, the
// main-thread time spent on it (every task since the previous frame was drawn, the frame's own
// rendering included), and the tasks longer than 50 ms.
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

import { chromium } from "../../web/node_modules/playwright-core/index.mjs";

const top = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const EXE = resolve(process.env.GROVEKEEP_EXE ?? join(top, "build/grovekeep"));
const SEEDER = join(top, "build/bench/web/web_seed_chat");
const AGENT_DIR = join(top, "tests/agent");
const CHROMIUM = process.env.CHROMIUM ?? "/usr/bin/chromium";
const SIZES = [100, 1000];
const STREAM = "BENCH_STREAM chunks=1000 delay=20";
const LONG_TASK_MS = 50;

// --- the machine: a throw-away home, the model server, the core -------------------------------

const root = realpathSync(mkdtempSync(join(tmpdir(), "gk-bench-web-")));
const home = join(root, "home");
const dataDir = join(home, ".local/share/dev.grovekeep.app");
for (const dir of [join(home, ".config/opencode"), join(home, ".local/share"), join(home, ".cache"), join(root, "shell")])
  mkdirSync(dir, { recursive: true });
writeFileSync(join(home, ".gitconfig"), "[user]\n\tname = Bench\n\temail = bench@example.invalid\n[init]\n\tdefaultBranch = main\n");
// The core asks the login shell for PATH; this one answers with the PATH it was given.
const shell = join(root, "shell/bash");
writeFileSync(shell, '#!/bin/sh\nif [ "$1" = "-ilc" ]; then exec /bin/sh -c "$2"; fi\nexec /bin/bash "$@"\n');
chmodSync(shell, 0o755);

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

const model = spawn(process.execPath, [join(AGENT_DIR, "model_server.mjs")], { stdio: ["pipe", "pipe", "inherit"] });
const modelPort = (await firstLine(model, (l) => l.startsWith("PORT "), "model server")).slice(5);
writeFileSync(
  join(home, ".config/opencode/opencode.json"),
  JSON.stringify({
    provider: {
      scripted: {
        npm: "@ai-sdk/openai-compatible",
        name: "Scripted",
        options: { baseURL: `http://127.0.0.1:${modelPort}/v1`, apiKey: "bench" },
        models: { "scripted-model": { name: "Scripted Model" } },
      },
    },
    model: "scripted/scripted-model",
    small_model: "scripted/scripted-model",
    autoupdate: false,
    share: "disabled",
  }),
);

const env = {
  ...Object.fromEntries(Object.entries(process.env).filter(([k]) => !/^(DISPLAY|WAYLAND_DISPLAY|OPENCODE_.*|GROVEKEEP_.*|GIT_.*)$/.test(k))),
  HOME: home,
  XDG_CONFIG_HOME: join(home, ".config"),
  XDG_DATA_HOME: join(home, ".local/share"),
  XDG_CACHE_HOME: join(home, ".cache"),
  SHELL: shell,
  PATH: `${join(AGENT_DIR, "node_modules/.bin")}:${process.env.PATH}`,
  OPENCODE_DISABLE_MODELS_FETCH: "1",
  OPENCODE_DISABLE_AUTOUPDATE: "1",
  OPENCODE_DISABLE_LSP_DOWNLOAD: "1",
  OPENCODE_DISABLE_DEFAULT_PLUGINS: "1",
  npm_config_offline: "true",
  GROVEKEEP_PORT: "0",
};

let core = null;
async function startCore() {
  core = spawn(EXE, ["--headless"], { env, stdio: ["ignore", "pipe", "ignore"] });
  const boot = await firstLine(core, (l) => /^http:\/\/127\.0\.0\.1:\d+\/\?boot=\S+$/.test(l.trim()), "core");
  env.GROVEKEEP_PORT = new URL(boot).port;
  return boot;
}
async function stopCore() {
  const done = new Promise((r) => core.once("exit", r));
  core.kill("SIGTERM");
  await done;
}

const repo = join(root, "repo");
mkdirSync(repo);
const git = (...args) => execFileSync("git", args, { cwd: repo, env, stdio: "ignore" });
git("init", "-q", "-b", "main");
writeFileSync(join(repo, "README.md"), "bench\n");
git("add", "-A");
git("commit", "-q", "-m", "first");

// --- the page ------------------------------------------------------------------------------------

const browser = await chromium.launch({
  executablePath: CHROMIUM,
  args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update"],
});

/** One command over a socket of its own, as a tool beside the page would send it. */
const call = (page, cmd, args) =>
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

/** Resolves with the number of chat:block events once chat:turn ends the turn of `workspaceId`. */
const turnEnd = (page, workspaceId) =>
  page.evaluate(
    (workspaceId) =>
      new Promise((resolvePromise) => {
        const ws = new WebSocket(`ws://${location.host}/bridge`);
        let blocks = 0;
        let listening = 0;
        ws.onopen = () => {
          ws.send(JSON.stringify({ id: 1, listen: "chat:block" }));
          ws.send(JSON.stringify({ id: 2, listen: "chat:turn" }));
        };
        ws.onmessage = (e) => {
          const m = JSON.parse(e.data);
          if (m.id === 1 || m.id === 2) {
            if (++listening === 2) window.__benchListening = true;
          } else if (m.payload?.workspaceId === workspaceId) {
            if (m.event === "chat:block") blocks++;
            else if (m.event === "chat:turn") {
              ws.close();
              resolvePromise(blocks);
            }
          }
        };
      }),
    workspaceId,
  );

let context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
let page = await context.newPage();
await page.goto(await startCore());
const project = await call(page, "add_project", { path: repo });
const sessions = [];
for (const size of SIZES) {
  const ws = await call(page, "create_workspace", { projectId: project.id, base: null, initPrompt: null });
  sessions.push({ size, id: ws.id, branch: ws.branch });
}
await context.close();
await stopCore();
for (const s of sessions) execFileSync(SEEDER, [join(dataDir, "chat.db"), s.id, String(s.size)], { stdio: "ignore" });

// --- one run per size --------------------------------------------------------------------------

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];

/**
 * Per frame drawn on the page's main thread, the time of every task run since the previous frame
 * was drawn, the drawing task included; and the count of tasks above LONG_TASK_MS.
 */
function analyse(trace) {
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

const results = [];
context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
page = await context.newPage();
await page.goto(await startCore());
for (const s of sessions) {
  await page.getByRole("button", { name: s.branch }).click({ timeout: 60_000 });
  const log = page.getByRole("log", { name: "Conversation" });
  await log.getByText(`failing test number ${s.size / 2 - 1} `).waitFor({ timeout: 60_000 });
  // The session opens on the newest page; the rest is paged in as a person would.
  for (let more = log.getByRole("button", { name: "Load earlier messages" }); await more.count(); ) {
    await more.click();
    await page.waitForTimeout(200);
  }
  await log.getByText("failing test number 0 ").waitFor({ state: "attached" });
  await page.waitForTimeout(1500);
  const ended = turnEnd(page, s.id);
  await page.waitForFunction(() => window.__benchListening === true);
  await browser.startTracing(page, {
    categories: ["devtools.timeline", "disabled-by-default-devtools.timeline", "disabled-by-default-devtools.timeline.frame"],
  });
  await call(page, "chat_send", {
    workspaceId: s.id, display: STREAM, sent: STREAM, attachments: null, origin: "user", model: null, variant: null, agent: null,
  });
  const updates = await ended;
  const trace = (await browser.stopTracing()).toString("utf8");
  results.push({ entries: s.size, updates, ...analyse(trace) });
  await page.evaluate(() => (window.__benchListening = false));
}

await browser.close();
await stopCore();
model.stdin.end();
model.kill("SIGTERM");
rmSync(root, { recursive: true, force: true });

// Wall time is what the person waits; on a busy machine it also holds the time the main thread
// was not running at all, which the thread's own CPU time beside it leaves out.
const ms = (v) => `${v.toFixed(2)} ms`;
const columns = ["entries", "chunk events", "frames", "frame median", "frame p95", "long tasks (>50 ms)", "CPU median", "CPU p95"];
console.log(columns.join("  "));
for (const r of results) {
  const cells = [r.entries, r.updates, r.frames, ms(r.median), ms(r.p95), r.longTasks, ms(r.cpuMedian), ms(r.cpuP95)];
  console.log(cells.map((c, i) => String(c).padStart(columns[i].length)).join("  "));
}
