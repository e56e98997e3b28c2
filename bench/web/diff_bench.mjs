// Usage: node bench/web/diff_bench.mjs [sizes, default 1000,10000,50000] (after `ninja -C build grovekeep`; GROVEKEEP_EXE,
// CHROMIUM override the paths; BENCH_ENGINES=chromium or webkit runs one engine)
//
// The diff review of a long new file, in Chromium and in WebKitGTK (the window's engine), printed
// side by side: the real core headless on a real git worktree. For each size a worktree holds a new
// file of that many lines beside a new 100-line one. Measured in the page, from the input event's
// own time stamp (so a press that waited for a busy page counts its wait):
// - first screen: the click on the file in the changes list, to its 40th line being in the
//   document and painted;
// - last line: to its last line being in the document, and painted; the longest frame between
//   the click and then (frames noted with requestAnimationFrame);
// - comment box: a click on a line in the middle of the file, to its comment box being in the
//   document (the median and the worst of five lines, each box closed with Escape before the next);
// - scrolling (the largest size up to 10,000 lines): the mouse wheel runs through the whole diff;
//   the frame intervals meanwhile, median and 95th percentile.
// With each engine's floors measured in the same page: an idle frame, and 10,000 plain rows
// inserted and painted.
import { writeFileSync } from "node:fs";
import { join } from "node:path";

import { arm, collect, ENGINES, floors, framesDuring, openPage, percentileOf, waitFor } from "./engines.mjs";
import { call, ms, percentile, printTable, startMachine } from "./harness.mjs";

const SIZES = (process.argv[2] ?? "1000,10000,50000").split(",").map(Number);
// BENCH_SKIP_SCROLL=1 leaves the scrolling out, for quicker rounds while iterating.
const SCROLL_SIZE = process.env.BENCH_SKIP_SCROLL ? NaN : Math.max(...SIZES.filter((n) => n <= 10_000));
const BOX_TRIES = 5;
const WAIT_MS = 180_000;
// A wheel step of a person flicking fast, and the steps' pace: about one a frame.
const WHEEL_PX = 400;
const WHEEL_PAUSE_MS = 16;
const WHEEL_BATCH = 25;
// Far more than a 10,000-line diff needs, even with every line wrapped twice.
const MAX_WHEEL_STEPS = 1500;
const FIRST_SCREEN_LINE = 40;

const lineOf = (i, n) => `  line ${i} of ${n}: const value${i} = compute(${i}, "some text to make the line look real");`;
const fileOf = (n) => Array.from({ length: n }, (_, i) => lineOf(i + 1, n)).join("\n") + "\n";
const sleep = (t) => new Promise((r) => setTimeout(r, t));
let page;

/**
 * Scrolls a line of big.txt to the middle of the view until it stays there. Until the runs above a
 * line have been laid out their heights are guesses, so a line scrolled to at once is moved on by
 * the true heights of the runs coming into view; it stays once those above it have been laid out,
 * in the page's idle time (in WebKitGTK, over a minute for the 50,000-line file's middle).
 */
async function bringIntoView(text) {
  const end = Date.now() + WAIT_MS;
  for (let tries = 0; Date.now() < end; tries++) {
    const inView = await page.evaluate(({ text, tries }) => {
      const el = [...document.querySelectorAll('section[aria-label="big.txt"] .diff-text')].find((el) => el.textContent === text);
      if (!el) {
        // Far from the view, a long diff's lines stand as the bare text of their run until it comes near.
        const run = [...document.querySelectorAll('section[aria-label="big.txt"] .diff-run')].find((r) => r.textContent.split("\n").includes(text));
        run?.scrollIntoView({ block: "center" });
        return false;
      }
      const r = el.getBoundingClientRect();
      // In view where a click at its middle reaches it: WebKitGTK may place a line of a run it has
      // not laid out yet (content-visibility) where the run's true height then moves it from.
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      if (tries > 0 && r.height > 0 && r.top >= 0 && r.bottom <= innerHeight && el.contains(hit)) return true;
      el.scrollIntoView({ block: "center" });
      return false;
    }, { text, tries });
    if (inView) return;
    await sleep(250);
  }
  throw new Error(`"${text}" could not be brought into view within ${WAIT_MS / 1000} s`);
}

const machine = await startMachine();
const repo = machine.makeRepo("repo");

const byEngine = {};
let worktrees = null;
for (const engine of ENGINES) {
  // A start link serves once: each engine's page has a core started for it, on the same home.
  if (worktrees) await machine.stopCore();
  page = await openPage(engine, machine, await machine.startCore());
  if (!worktrees) {
    const project = await call(page, "add_project", { path: repo.path });
    worktrees = [];
    for (const size of SIZES) {
      const ws = await call(page, "create_workspace", { projectId: project.id, base: null, initPrompt: null });
      writeFileSync(join(ws.path, "big.txt"), fileOf(size));
      writeFileSync(join(ws.path, "small.txt"), fileOf(100));
      worktrees.push({ size, branch: ws.branch });
    }
  }
  // The sidebar lists what existed when the page loaded.
  await page.reload();
  await sleep(1500);
  const floor = await floors(page);
  const results = [];
  let scrolling = null;
  for (const w of worktrees) {
    await page.click((branch) => [...document.querySelectorAll("nav button")].find((b) => b.textContent.includes(branch)), w.branch);
    const bigRow = () => [...document.querySelectorAll('ul[aria-label="Changed files"] button')].find((b) => b.textContent === "big.txt");
    await waitFor(page, bigRow);
    await sleep(1000);

    await arm(page, [
      { name: "first", text: lineOf(Math.min(FIRST_SCREEN_LINE, w.size), w.size) },
      { name: "last", text: lineOf(w.size, w.size) },
    ]);
    await page.click(bigRow);
    const drawn = await collect(page, { timeoutMs: WAIT_MS });
    await sleep(1000);

    const boxes = [];
    for (let k = 0; k < BOX_TRIES; k++) {
      const text = lineOf(Math.floor(w.size / 2) + 3 * k, w.size);
      const line = (text) =>
        [...document.querySelectorAll('section[aria-label="big.txt"] .diff-text')].find((el) => el.textContent === text);
      await bringIntoView(text);
      await sleep(500);
      await arm(page, [{ name: "box", selector: 'textarea[aria-label="Comment"]' }]);
      // WebKitWebDriver may find the line out of view when runs above it took their true height meanwhile.
      for (let tries = 0; ; tries++) {
        try {
          await page.click(line, text);
          break;
        } catch (e) {
          if (tries >= 5 || !String(e).includes("not interactable")) throw e;
          await bringIntoView(text);
        }
      }
      let box;
      try {
        box = (await collect(page, { timeoutMs: WAIT_MS })).found.box;
      } catch (e) {
        // Which click found no box, and what the page held then.
        const seen = await page.evaluate(() => ({
          focused: document.activeElement?.outerHTML?.slice(0, 200),
          textareas: document.querySelectorAll("textarea").length,
          selection: String(getSelection()).slice(0, 200),
        }));
        if (process.env.BENCH_SCREENSHOTS) await page.screenshot(join(process.env.BENCH_SCREENSHOTS, `no-box-${engine}-${w.size}-${k}.png`));
        throw new Error(`${page.name}, ${w.size} lines: no comment box after click ${k + 1} on "${text}": ${JSON.stringify(seen)}`, { cause: e });
      }
      boxes.push(box);
      await page.keys("Escape");
      await waitFor(page, () => document.querySelector('textarea[aria-label="Comment"]') === null);
    }
    boxes.sort((a, b) => a - b);
    results.push({ size: w.size, ...drawn, boxMedian: percentile(boxes, 50), boxWorst: boxes.at(-1) });

    if (w.size === SCROLL_SIZE) {
      const box = await page.evaluate(() => {
        const area = document.querySelector('section[aria-label="big.txt"]').closest(".overflow-y-auto");
        area.scrollTop = 0;
        const r = area.getBoundingClientRect();
        return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };
      });
      await sleep(1000);
      const atEnd = () =>
        page.evaluate(() => {
          const area = document.querySelector('section[aria-label="big.txt"]').closest(".overflow-y-auto");
          return area.scrollTop + area.clientHeight >= area.scrollHeight - 1;
        });
      const began = Date.now();
      let steps = 0;
      let method = "wheel";
      const frames = await framesDuring(page, async () => {
        // Runs not drawn yet stand at a guessed height: the wheel goes on until the end is in view.
        while (steps < MAX_WHEEL_STEPS && !(await atEnd())) {
          await page.wheel(box.x, box.y, WHEEL_PX, WHEEL_BATCH, WHEEL_PAUSE_MS);
          steps += WHEEL_BATCH;
          const moved = await page.evaluate(() => document.querySelector('section[aria-label="big.txt"]').closest(".overflow-y-auto").scrollTop > 0);
          if (!moved) break;
        }
        if (steps > 0 && !(await atEnd())) {
          // WebKitWebDriver's wheel actions do not scroll the area: the page scrolls it by as much a frame instead.
          method = "scrollTop";
          // Started, not awaited: a driver gives a script a limited time; the end is watched from here.
          await page.evaluate((px) => {
            const area = document.querySelector('section[aria-label="big.txt"]').closest(".overflow-y-auto");
            const step = () => {
              if (area.scrollTop + area.clientHeight >= area.scrollHeight - 1) return;
              area.scrollTop += px;
              requestAnimationFrame(step);
            };
            requestAnimationFrame(step);
          }, WHEEL_PX);
          const end = Date.now() + WAIT_MS;
          while (!(await atEnd()) && Date.now() < end) await sleep(250);
        }
      });
      const reached = await page.evaluate(() => {
        const area = document.querySelector('section[aria-label="big.txt"]').closest(".overflow-y-auto");
        return (area.scrollTop + area.clientHeight) / area.scrollHeight;
      });
      scrolling = { size: w.size, method, reached, steps, seconds: (Date.now() - began) / 1000, frames: frames.length, median: percentileOf(frames, 50), p95: percentileOf(frames, 95), worst: frames.at(-1) };
    }
  }
  if (process.env.BENCH_SCREENSHOTS) await page.screenshot(join(process.env.BENCH_SCREENSHOTS, `diff-${engine}.png`));
  await page.close();
  byEngine[page.name] = { floor, results, scrolling };
}


await machine.close();

const names = Object.keys(byEngine);
printTable(
  ["engine", "idle frame", "10,000 plain rows painted"],
  names.map((n) => [n, ms(byEngine[n].floor.idleFrame), ms(byEngine[n].floor.rows10k)]),
);
console.log();
printTable(
  ["engine", "lines", "first screen drawn", "last line (in document)", "last line (painted)", "longest frame until then", "comment box median", "comment box worst"],
  names.flatMap((n) =>
    byEngine[n].results.map((r) => [
      n, r.size, ms(r.painted.first), ms(r.found.last), ms(r.painted.last), ms(r.longestFrame), ms(r.boxMedian), ms(r.boxWorst),
    ]),
  ),
);
console.log();
printTable(
  ["engine", "scrolled lines", "by", "reached", "wheel steps", "seconds", "frames", "frame median", "frame p95", "worst frame"],
  names.filter((n) => byEngine[n].scrolling).map((n) => {
    const s = byEngine[n].scrolling;
    return [n, s.size, s.method, `${Math.round(s.reached * 100)}%`, s.steps, s.seconds.toFixed(1), s.frames, ms(s.median), ms(s.p95), ms(s.worst)];
  }),
);
