// Usage: node bench/web/transcript_bench.mjs (after `ninja -C build grovekeep web_seed_chat`; GROVEKEEP_EXE, CHROMIUM override the paths)
//
// The transcript while an answer streams into a long conversation: the real core headless, the
// real opencode on the scripted model of tests/agent, the page in Debian's chromium. For each size
// a conversation of that many stored entries is written into chat.db through the chat store
// before the core starts; the session is opened, then the scripted model streams an answer at 50
// chunks a second for 20 seconds. A performance trace of the page gives, per drawn frame, the
// main-thread time spent on it (every task since the previous frame was drawn, the frame's own
// rendering included), and the tasks longer than 50 ms.
import { execFileSync } from "node:child_process";
import { join } from "node:path";

import { call, frameTimes, ms, printTable, startMachine, top, TRACE_CATEGORIES } from "./harness.mjs";

const SEEDER = join(top, "build/bench/web/web_seed_chat");
const SIZES = [100, 1000];
const STREAM = "BENCH_STREAM chunks=1000 delay=20";

const machine = await startMachine();
const { browser, dataDir } = machine;
const repo = machine.makeRepo("repo").path;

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
await page.goto(await machine.startCore());
const project = await call(page, "add_project", { path: repo });
const sessions = [];
for (const size of SIZES) {
  const ws = await call(page, "create_workspace", { projectId: project.id, base: null, initPrompt: null });
  sessions.push({ size, id: ws.id, branch: ws.branch });
}
await context.close();
await machine.stopCore();
for (const s of sessions) execFileSync(SEEDER, [join(dataDir, "chat.db"), s.id, String(s.size)], { stdio: "ignore" });

// --- one run per size --------------------------------------------------------------------------

const results = [];
context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
page = await context.newPage();
await page.goto(await machine.startCore());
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
  await browser.startTracing(page, { categories: TRACE_CATEGORIES });
  await call(page, "chat_send", {
    workspaceId: s.id, display: STREAM, sent: STREAM, attachments: null, origin: "user", model: null, variant: null, agent: null,
  });
  const updates = await ended;
  const trace = (await browser.stopTracing()).toString("utf8");
  results.push({ entries: s.size, updates, ...frameTimes(trace) });
  await page.evaluate(() => (window.__benchListening = false));
}

await machine.close();

// Wall time is what the person waits; on a busy machine it also holds the time the main thread
// was not running at all, which the thread's own CPU time beside it leaves out.
printTable(
  ["entries", "chunk events", "frames", "frame median", "frame p95", "long tasks (>50 ms)", "CPU median", "CPU p95"],
  results.map((r) => [r.entries, r.updates, r.frames, ms(r.median), ms(r.p95), r.longTasks, ms(r.cpuMedian), ms(r.cpuP95)]),
);
