// Usage: node bench/web/transcript_bench.mjs [sizes, default 100,1000]
//   (after `ninja -C build grovekeep web_seed_chat`; GROVEKEEP_EXE, CHROMIUM override the paths,
//   BENCH_ENGINES=chromium,webkit picks the engines, BENCH_CHUNKS the pieces of the mixed answer (0 for none),
//   BENCH_PARAGRAPHS the words of the one-paragraph answers, default 1000,3000,10000, "" for none)
//
// The transcript while an answer streams into a long conversation, in both engines the page meets:
// Debian's chromium and WebKitGTK (the window's engine, in MiniBrowser under WebKitWebDriver). The
// real core runs headless with the real opencode on the scripted model of tests/agent. For each
// engine and case a session of that many stored entries is written into chat.db through the chat
// store before the core starts; the session is opened and paged in whole, then the scripted model
// streams an answer, 50 pieces a second. Two kinds of answer:
// - mixed: about 3,000 words as an agent writes them (paragraphs, inline code, lists, fenced
//   blocks), a word or two a piece, into sessions of each of the sizes;
// - one paragraph: one word a piece and never a line break, the hardest case for markdown, at
//   each of BENCH_PARAGRAPHS' lengths, into a session of the largest size. A long answer must
//   stream as smoothly as a short one.
//
// Measured inside the page with requestAnimationFrame, the same way in both engines: the interval
// between frames from the first piece of the answer to the end of its turn (and in its last fifth,
// where the answer is longest), and beside it the engine's floors in the same page just before the
// answer starts: the interval of idle frames, and of frames that draw a few changed figures in a
// corner and nothing else.
import { execFileSync } from "node:child_process";
import { join } from "node:path";

import { launchWebKit } from "../../web/webkit/webdriver.mjs";
import { call, ms, percentile, printTable, startMachine, top } from "./harness.mjs";

const SEEDER = join(top, "build/bench/web/web_seed_chat");
const SIZES = (process.argv[2] ?? "100,1000").split(",").map(Number);
const ENGINES = (process.env.BENCH_ENGINES ?? "chromium,webkit").split(",");
// About 3,000 words in the scripted model's mixed answer.
const CHUNKS = Number(process.env.BENCH_CHUNKS ?? 2600);
const PARAGRAPHS = (process.env.BENCH_PARAGRAPHS ?? "1000,3000,10000").split(",").filter(Boolean).map(Number);
const CASES = [
  ...(CHUNKS > 0 ? SIZES : []).map((size) => ({ size, answer: "mixed", stream: `BENCH_STREAM chunks=${CHUNKS} delay=20` })),
  ...PARAGRAPHS.map((words) => ({ size: Math.max(...SIZES), answer: `paragraph of ${words}`, stream: `BENCH_STREAM chunks=${words} delay=20 paragraph` })),
];
const VIEWPORT = { width: 1400, height: 900 };
const IDLE_MS = 2000;
const LONG_FRAME_MS = 50;
const ENGINE_NAMES = { chromium: "Chromium", webkit: "WebKitGTK" };

const sleep = (msToWait) => new Promise((r) => setTimeout(r, msToWait));

/** Polls `fn(arg)` in the page until it answers something truthy; answers that. */
async function waitIn(page, fn, arg, what, timeout = 60_000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await page.evaluate(fn, arg);
    if (value) return value;
    if (Date.now() > end) throw new Error(`waited ${timeout} ms for ${what}`);
    await sleep(100);
  }
}

/** A page of the engine on the boot URL, with a `close` that ends what it started. */
async function openPage(engine, machine, url) {
  if (engine === "webkit") {
    const page = await launchWebKit(VIEWPORT);
    await page.goto(url);
    return page;
  }
  const context = await machine.browser.newContext({ viewport: VIEWPORT });
  const page = await context.newPage();
  await page.goto(url);
  return { evaluate: (fn, arg) => page.evaluate(fn, arg), screenshot: (path) => page.screenshot({ path }), close: () => context.close() };
}

/** Opens the session from the sidebar and pages every stored entry in, as a person would. */
async function openSession(page, s) {
  await waitIn(
    page,
    (branch) => {
      const row = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === branch);
      row?.click();
      return Boolean(row);
    },
    s.branch,
    `the sidebar row of ${s.branch}`,
  );
  // Functions run in the page as their source text: each names what it reads itself.
  const hasRow = (text) => [...document.querySelectorAll('[data-slot="transcript-row"]')].some((r) => r.textContent.includes(text));
  await waitIn(page, hasRow, `failing test number ${s.size / 2 - 1} `, "the newest page");
  for (;;) {
    const clicked = await page.evaluate(() => {
      const more = [...document.querySelectorAll('[role="log"] button')].find((b) => b.textContent.includes("Load earlier messages"));
      if (!more) return null;
      const rows = document.querySelectorAll('[data-slot="transcript-row"]').length;
      more.click();
      return rows;
    });
    if (clicked === null) break;
    await waitIn(page, (rows) => document.querySelectorAll('[data-slot="transcript-row"]').length > rows, clicked, "an older page");
  }
  await waitIn(page, hasRow, "failing test number 0 ", "the oldest entry");
  await sleep(1500);
}

/**
 * Starts, in the page, the frame recorder and a socket of its own that notes when the answer's
 * first piece comes and when its turn ends; the record is kept in `window.__bench`.
 */
const arm = (page, workspaceId) =>
  page.evaluate(
    ({ workspaceId, idleMs }) =>
      new Promise((resolvePromise) => {
        const bench = { frames: [], idleUntil: 0, paintFrom: 0, paintUntil: 0, first: null, end: null, pieces: 0 };
        window.__bench = bench;
        const frame = (t) => {
          bench.frames.push(t);
          if (bench.end === null) requestAnimationFrame(frame);
        };
        requestAnimationFrame(frame);
        const ws = new WebSocket(`ws://${location.host}/bridge`);
        let listening = 0;
        ws.onopen = () => {
          ws.send(JSON.stringify({ id: 1, listen: "chat:block" }));
          ws.send(JSON.stringify({ id: 2, listen: "chat:turn" }));
        };
        ws.onmessage = (e) => {
          const m = JSON.parse(e.data);
          if (m.id === 1 || m.id === 2) {
            if (++listening !== 2) return;
            bench.idleUntil = performance.now() + idleMs;
            // Then the floor of a frame that draws: a few figures in a corner, changed every 20 ms.
            setTimeout(() => {
              const tick = document.createElement("div");
              tick.style.cssText = "position:fixed;left:0;bottom:0;font-size:10px;z-index:99";
              document.body.append(tick);
              bench.paintFrom = performance.now();
              const timer = setInterval(() => (tick.textContent = String(Math.round(performance.now()))), 20);
              setTimeout(() => {
                clearInterval(timer);
                tick.remove();
                bench.paintUntil = performance.now();
                setTimeout(resolvePromise, 100);
              }, idleMs);
            }, idleMs);
          } else if (m.payload?.workspaceId === workspaceId) {
            if (m.event === "chat:block" && m.payload.textAppend !== null) {
              bench.pieces++;
              bench.first ??= performance.now();
            } else if (m.event === "chat:turn" && !["queued", "streaming", "awaitingPermission"].includes(m.payload.status)) {
              bench.end = performance.now();
              ws.close();
            }
          }
        };
      }),
    { workspaceId, idleMs: IDLE_MS },
  );

/** The intervals of the idle frames and of the frames while the answer streamed, and what was drawn. */
const collect = (page) =>
  page.evaluate(() => {
    const b = window.__bench;
    const gaps = (from, to) => {
      const out = [];
      for (let i = 1; i < b.frames.length; i++) if (b.frames[i - 1] >= from && b.frames[i] <= to) out.push(b.frames[i] - b.frames[i - 1]);
      return out;
    };
    const log = document.querySelector('[role="log"]');
    const turns = document.querySelectorAll('[data-slot="assistant-turn"]');
    const answer = turns[turns.length - 1]?.querySelector('[data-slot="markdown"]')?.textContent ?? "";
    return {
      idle: gaps(0, b.idleUntil),
      painted: gaps(b.paintFrom, b.paintUntil),
      stream: gaps(b.first, b.end),
      tail: gaps(b.end - (b.end - b.first) / 5, b.end),
      pieces: b.pieces,
      words: answer.split(/\s+/).filter(Boolean).length,
      atBottom: log.scrollHeight - log.scrollTop - log.clientHeight <= 48,
      distance: log.scrollHeight - log.scrollTop - log.clientHeight,
    };
  });

function stats(list) {
  if (list.length === 0) return { median: NaN, p95: NaN, long: 0 };
  const sorted = [...list].sort((a, b) => a - b);
  return { median: percentile(sorted, 50), p95: percentile(sorted, 95), long: list.filter((v) => v > LONG_FRAME_MS).length };
}

const machine = await startMachine();
const { browser, dataDir } = machine;
const repo = machine.makeRepo("repo").path;

// A session per engine and size, each seeded afresh, so no run streams into another's answer.
const setup = await browser.newContext({ viewport: VIEWPORT });
const setupPage = await setup.newPage();
await setupPage.goto(await machine.startCore());
const project = await call(setupPage, "add_project", { path: repo });
const sessions = [];
for (const engine of ENGINES)
  for (const [n, c] of CASES.entries()) {
    const ws = await call(setupPage, "create_workspace", { projectId: project.id, base: null, initPrompt: null });
    sessions.push({ engine, case: n, ...c, id: ws.id, branch: ws.branch });
  }
await setup.close();
await machine.stopCore();
for (const s of sessions) execFileSync(SEEDER, [join(dataDir, "chat.db"), s.id, String(s.size)], { stdio: "ignore" });

const results = new Map();
for (const engine of ENGINES) {
  // The core lets one page in per start: each engine gets a core of its own on the same port.
  const page = await openPage(engine, machine, await machine.startCore());
  try {
    for (const s of sessions.filter((x) => x.engine === engine)) {
      await openSession(page, s);
      await arm(page, s.id);
      await call(page, "chat_send", {
        workspaceId: s.id, display: s.stream, sent: s.stream, attachments: null, origin: "user", model: null, variant: null, agent: null,
      });
      await waitIn(page, () => window.__bench.end !== null, undefined, "the end of the answer's turn", 300_000);
      await sleep(300);
      const r = await collect(page);
      if (process.env.BENCH_SCREENSHOTS) await page.screenshot(join(process.env.BENCH_SCREENSHOTS, `transcript-${engine}-${s.case}.png`));
      results.set(`${engine}/${s.case}`, r);
      console.error(
        `${ENGINE_NAMES[engine]}, ${s.size} entries, ${s.answer}: ${r.pieces} pieces, ${r.words} words, ${r.stream.length} frames` +
          ` (${r.idle.length} idle, ${r.painted.length} drawing), at the bottom: ${r.atBottom} (${r.distance} px)`,
      );
    }
  } finally {
    await page.close();
    await machine.stopCore();
  }
}

await machine.close();

// Per engine: the floors (median/p95), then the frames while the answer streamed, and in its last fifth.
const columns = ["entries", "answer", "words"];
for (const engine of ENGINES) {
  const n = ENGINE_NAMES[engine];
  columns.push(`${n} idle`, `${n} drawing floor`, `${n} median`, `${n} p95`, `${n} >${LONG_FRAME_MS} ms`, `${n} last fifth median/p95`);
}
printTable(
  columns,
  CASES.map((c, n) => {
    const row = [c.size, c.answer, results.get(`${ENGINES[0]}/${n}`).words];
    for (const engine of ENGINES) {
      const r = results.get(`${engine}/${n}`);
      const [idle, painted, stream, tail] = [stats(r.idle), stats(r.painted), stats(r.stream), stats(r.tail)];
      const pair = (x) => `${x.median.toFixed(1)}/${x.p95.toFixed(1)}`;
      row.push(pair(idle), pair(painted), ms(stream.median), ms(stream.p95), `${stream.long}/${r.stream.length}`, pair(tail));
    }
    return row;
  }),
);
