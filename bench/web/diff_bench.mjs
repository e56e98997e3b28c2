// Usage: node bench/web/diff_bench.mjs [sizes, default 1000,10000,50000] (after `ninja -C build grovekeep`; GROVEKEEP_EXE, CHROMIUM override the paths)
//
// The diff review of a long new file: the real core headless on a real git worktree, the page in
// Debian's chromium. For each size a worktree holds a new file of that many lines beside a new
// 100-line one. Measured in the page, from the click's own event:
// - drawn: the click on the file in the changes list, to its last line being in the document,
//   and to the first frame after that;
// - comment box: a click on a line in the middle of the file, to its comment box being in the
//   document (the median and the worst of five lines, each box closed with Escape before the next);
// - scrolling (the largest size up to 10,000 lines): the mouse wheel runs through the whole diff;
//   a performance trace gives, per drawn frame, the main-thread time spent on it.
import { writeFileSync } from "node:fs";
import { join } from "node:path";

import { call, frameTimes, ms, percentile, printTable, startMachine, TRACE_CATEGORIES } from "./harness.mjs";

const SIZES = (process.argv[2] ?? "1000,10000,50000").split(",").map(Number);
const SCROLL_SIZE = Math.max(...SIZES.filter((n) => n <= 10_000));
const BOX_TRIES = 5;
const WAIT_MS = 180_000;
// A wheel step of a person flicking fast, and the steps' pace: about one a frame.
const WHEEL_PX = 400;
const WHEEL_PAUSE_MS = 16;
// Far more than a 10,000-line diff needs, even with every line wrapped twice.
const MAX_WHEEL_STEPS = 5000;

const lineOf = (i, n) => `  line ${i} of ${n}: const value${i} = compute(${i}, "some text to make the line look real");`;
const fileOf = (n) => Array.from({ length: n }, (_, i) => lineOf(i + 1, n)).join("\n") + "\n";

const machine = await startMachine();
const { browser } = machine;
const repo = machine.makeRepo("repo");

const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
await context.addInitScript(() => {
  const prefs = JSON.parse(localStorage.getItem("grovekeep.prefs") ?? "{}");
  localStorage.setItem("grovekeep.prefs", JSON.stringify({ ...prefs, changesPanelOpen: true, changesPanelWidthPx: 720 }));
});
const page = await context.newPage();
await page.goto(await machine.startCore());
const project = await call(page, "add_project", { path: repo.path });
const worktrees = [];
for (const size of SIZES) {
  const ws = await call(page, "create_workspace", { projectId: project.id, base: null, initPrompt: null });
  writeFileSync(join(ws.path, "big.txt"), fileOf(size));
  writeFileSync(join(ws.path, "small.txt"), fileOf(100));
  worktrees.push({ size, branch: ws.branch });
}
// The sidebar lists what existed when the page loaded.
await page.reload();

/**
 * Arms the page to note the time of the next click (or key press) and of the first moment the
 * document holds what `probe` looks for, checked after every change of the document.
 */
async function arm(probe) {
  await page.evaluate((probe) => {
    const found =
      probe.kind === "text"
        ? (records) => records.some((r) => [...r.addedNodes].some((n) => n.textContent?.includes(probe.text)))
        : () => document.querySelector(probe.selector) !== null;
    const mark = { start: null, inDocument: null, frame: null };
    window.__benchMark = mark;
    const started = () => {
      if (mark.start === null) mark.start = performance.now();
    };
    addEventListener("click", started, { capture: true, once: true });
    addEventListener("keydown", started, { capture: true, once: true });
    const observer = new MutationObserver((records) => {
      if (mark.start === null || !found(records)) return;
      mark.inDocument = performance.now();
      observer.disconnect();
      requestAnimationFrame(() => setTimeout(() => (mark.frame = performance.now())));
    });
    observer.observe(document.body, { childList: true, subtree: true });
  }, probe);
}

async function marks() {
  await page.waitForFunction(() => window.__benchMark.frame !== null, null, { timeout: WAIT_MS, polling: 50 });
  const m = await page.evaluate(() => window.__benchMark);
  return { inDocument: m.inDocument - m.start, frame: m.frame - m.start };
}

const panel = page.getByRole("complementary", { name: "Changes" });
const results = [];
let scrolling = null;
for (const w of worktrees) {
  await page.getByRole("button", { name: w.branch }).click({ timeout: 60_000 });
  const big = panel.getByRole("list", { name: "Changed files" }).getByRole("button", { name: "big.txt" });
  await big.waitFor({ timeout: 60_000 });
  await page.waitForTimeout(1000);

  await arm({ kind: "text", text: lineOf(w.size, w.size) });
  await big.click();
  const drawn = await marks();
  const card = panel.getByRole("region", { name: "big.txt", exact: true });
  await page.waitForTimeout(1000);

  const boxes = [];
  for (let k = 0; k < BOX_TRIES; k++) {
    const line = card.getByText(lineOf(Math.floor(w.size / 2) + 3 * k, w.size), { exact: true });
    await line.scrollIntoViewIfNeeded({ timeout: WAIT_MS });
    await page.waitForTimeout(500);
    await arm({ kind: "selector", selector: 'textarea[aria-label="Comment"]' });
    await line.click({ timeout: WAIT_MS });
    boxes.push((await marks()).inDocument);
    await page.keyboard.press("Escape");
    await page.locator('textarea[aria-label="Comment"]').waitFor({ state: "detached", timeout: WAIT_MS });
  }
  boxes.sort((a, b) => a - b);
  results.push({ size: w.size, ...drawn, boxMedian: percentile(boxes, 50), boxWorst: boxes.at(-1) });

  if (w.size === SCROLL_SIZE) {
    const area = card.locator("xpath=..");
    await area.evaluate((el) => (el.scrollTop = 0));
    await page.waitForTimeout(1000);
    const box = await area.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    // Runs not drawn yet stand at a guessed height, and grow as they are drawn: the wheel goes on
    // until the end is in view rather than for the distance first seen.
    const atEnd = () => area.evaluate((el) => el.scrollTop + el.clientHeight >= el.scrollHeight - 1);
    await browser.startTracing(page, { categories: TRACE_CATEGORIES });
    const began = Date.now();
    let steps = 0;
    // Asked only now and then: the question makes the page lay itself out.
    while (steps < MAX_WHEEL_STEPS && (steps % 25 !== 0 || !(await atEnd()))) {
      await page.mouse.wheel(0, WHEEL_PX);
      await page.waitForTimeout(WHEEL_PAUSE_MS);
      steps++;
    }
    const seconds = (Date.now() - began) / 1000;
    const trace = (await browser.stopTracing()).toString("utf8");
    scrolling = { size: w.size, steps, seconds, ...frameTimes(trace) };
  }
}

await machine.close();

printTable(
  ["lines", "drawn (in document)", "drawn (next frame)", "comment box median", "comment box worst"],
  results.map((r) => [r.size, ms(r.inDocument), ms(r.frame), ms(r.boxMedian), ms(r.boxWorst)]),
);
if (scrolling) {
  console.log();
  printTable(
    ["scrolled lines", "wheel steps", "seconds", "frames", "frame median", "frame p95", "long tasks (>50 ms)", "CPU median", "CPU p95"],
    [scrolling].map((s) => [
      s.size, s.steps, s.seconds.toFixed(1), s.frames, ms(s.median), ms(s.p95), s.longTasks, ms(s.cpuMedian), ms(s.cpuP95),
    ]),
  );
}
