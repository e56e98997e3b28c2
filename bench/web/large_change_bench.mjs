// Usage: node bench/web/large_change_bench.mjs (after `ninja -C build grovekeep`; GROVEKEEP_EXE, CHROMIUM override the paths;
// BENCH_ENGINES=chromium or webkit runs one engine; BENCH_CASES=checkout,deleted,po picks the
// changes measured, all three by default; BENCH_SCREENSHOTS=<folder> keeps a picture of each view)
//
// The changes panel on a change of thousands of files, and on one long real diff, in Chromium and
// in WebKitGTK, printed side by side: the real core headless on a real git repository that this
// benchmark writes itself. Three worktrees of it:
// - "checkout": 2,220 changed files, about +340,000 -485,000 lines (about 30 MiB of diffs), of
//   sizes from a few lines to some thousands, as an old release checked out over a new one;
// - "deleted": a folder of 6,648 small files deleted;
// - "po": the git project's po/zh_CN.po from one release to the next (po_change.mjs), a diff of
//   about 37,000 rows, most of them Chinese, beside a one-line change of README.md.
// Measured in the page, from the input event's own time stamp, frames with requestAnimationFrame:
// - the list: opening the workspace to its changes list drawn; choosing the Changes tab again to
//   its list drawn; each keystroke in the filter to its frame; Back from the diff view to the list;
// - a click on a file: its diff's last line in the document and painted; the longest frame in the
//   5 s after the click; the largest resident size of the page's process meanwhile, and the
//   elements in the page; a wheel step in the diff view (frames while the wheel turns);
// - beside the diff burst, a cheap command (list_projects) sent every 100 ms on a socket of its
//   own: its answer time, median and worst;
// - the long diff: the click to its first screen and to its last row in the document and painted
//   (every row is kept there, so that searching the page finds any line, which is checked); the
//   page's largest resident size meanwhile; 1,200 px wheel steps through it, each to its second
//   frame, and the frames over 50 ms while they ran; Back to the list. Beside them their floors:
//   the same wheel step over 10,000 plain rows, and Back from README.md's one-line diff.
import { spawnSync } from "node:child_process";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";

import { arm, collect, ENGINES, floors, framesDuring, openPage, percentileOf, waitFor } from "./engines.mjs";
import { call, ms, printTable, startMachine } from "./harness.mjs";
import { poReleases } from "./po_change.mjs";

const CHANGED = 2220;
const INSERTIONS = 340_000;
const DELETIONS = 485_000;
const DELETED = 6648;
const WATCH_MS = 5000;
// How long a drawing is waited for (the page before this change took minutes, or crashed).
const WAIT_MS = Number(process.env.BENCH_WAIT_S ?? 300) * 1000;
const FILTER = "page12";
const CHOSEN = 60;
const CASES = (process.env.BENCH_CASES ?? "checkout,deleted,po").split(",");
const PO = "po/zh_CN.po";
const WHEEL_STEP_PX = 1200;
const WHEEL_STEPS = 8;

// A fixed sequence, so that every run writes the same repository.
let seed = 12345;
const random = () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31);

const oldLine = (f, i) => `    old_${f}_${i} = compute(${i}, "line text as long as a line of C");`;
const newLine = (f, i) => `    new_${f}_${i} = compute(${i} + 1, "line text as long as a line of C");`;
const changedPath = (f) => `src/mod${String(f % 60).padStart(2, "0")}/file${String(f).padStart(4, "0")}.c`;
const deletedPath = (f) => `pages/lang/page${String(f).padStart(4, "0")}.md`;

/** Each changed file's removed and added lines: skewed sizes (a few files hold most), summing to the totals. */
function shapes() {
  const weights = Array.from({ length: CHANGED }, () => Math.exp(2.2 * random() * random() * 3));
  const total = weights.reduce((a, b) => a + b, 0);
  return weights.map((w) => ({ del: Math.max(1, Math.round((w / total) * DELETIONS)), add: Math.max(1, Math.round((w / total) * INSERTIONS)) }));
}

/** Old and new texts of changed file f: kept lines between hunks, each hunk removing and adding its share. */
function texts(f, { del, add }) {
  const hunks = 1 + Math.floor(del / 60);
  const before = [];
  const after = [];
  let o = 0;
  let n = 0;
  for (let h = 0; h <= hunks; h++) {
    for (let k = 0; k < 8; k++, o++) {
      before.push(oldLine(f, o));
      after.push(oldLine(f, o));
    }
    if (h === hunks) break;
    const d = Math.floor(del / hunks) + (h < del % hunks ? 1 : 0);
    const a = Math.floor(add / hunks) + (h < add % hunks ? 1 : 0);
    for (let k = 0; k < d; k++) before.push(oldLine(f, o++));
    for (let k = 0; k < a; k++) after.push(newLine(f, n++));
  }
  return { before: before.join("\n") + "\n", after: after.join("\n") + "\n" };
}

const write = (path, text) => {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, text);
};

const machine = await startMachine();
const repo = machine.makeRepo("big");
const sizes = shapes();
for (let f = 0; f < CHANGED; f++) write(join(repo.path, changedPath(f)), texts(f, sizes[f]).before);
for (let f = 0; f < DELETED; f++)
  write(join(repo.path, deletedPath(f)), Array.from({ length: 30 }, (_, i) => `- page ${f} line ${i}: an example of a command`).join("\n") + "\n");
const po = poReleases();
write(join(repo.path, PO), po.before);
repo.git("add", "-A");
repo.git("commit", "-q", "-m", "new release");
// The long diff's rows as its view draws them: hunk headers, and lines (their text less the sign).
// (git's exit status 1 says the two differ.)
const poDiff = spawnSync("git", ["diff", "--no-index", "--no-color", "--", join(repo.path, PO), "-"], { input: po.after, encoding: "utf8", maxBuffer: 1 << 28 })
  .stdout.split("\n")
  .slice(4)
  .filter((l) => l !== "" && !l.startsWith("\\"));
const poLines = poDiff.filter((l) => !l.startsWith("@@")).map((l) => l.slice(1));
const seenOnce = (() => {
  const counts = new Map();
  for (const l of poLines) counts.set(l, (counts.get(l) ?? 0) + 1);
  return (l) => counts.get(l) === 1 && l.length > 20;
})();
const poProbes = { first: poLines.slice(30).find(seenOnce), middle: poLines.slice(poLines.length / 2).find(seenOnce), last: poLines.findLast(seenOnce) };

const sleep = (t) => new Promise((r) => setTimeout(r, t));
const sidebarButton = (branch) => [...document.querySelectorAll("nav button")].find((b) => b.textContent.includes(branch));
const listRow = () => document.querySelector('ul[aria-label="Changed files"] li');
const fileButton = (path) => [...document.querySelectorAll('ul[aria-label="Changed files"] button')].find((b) => b.textContent === path);

/** Opens a socket of its own in the page and sends list_projects every 100 ms, noting each answer's time. */
const startPinging = (page) =>
  page.evaluate(
    () =>
      new Promise((resolve) => {
        const ws = new WebSocket(`ws://${location.host}/bridge`);
        const p = { sent: new Map(), times: [], id: 100, timer: 0 };
        window.__ping = p;
        ws.onmessage = (e) => {
          const m = JSON.parse(e.data);
          const at = p.sent.get(m.id);
          if (at !== undefined) p.times.push(performance.now() - at);
          p.sent.delete(m.id);
        };
        ws.onopen = () => {
          p.timer = setInterval(() => {
            p.sent.set(++p.id, performance.now());
            ws.send(JSON.stringify({ id: p.id, cmd: "list_projects", args: {} }));
          }, 100);
          p.ws = ws;
          resolve(null);
        };
      }),
  );
const stopPinging = (page) =>
  page.evaluate(() => {
    const p = window.__ping;
    clearInterval(p.timer);
    p.ws.close();
    // One never answered counts as waiting all the while.
    for (const at of p.sent.values()) p.times.push(performance.now() - at);
    return p.times.sort((a, b) => a - b);
  });

/** Times each key press from its keydown's time stamp to the frame after the input it made. */
async function timeKeys(page, keys) {
  const out = [];
  for (const key of keys) {
    await page.evaluate(() => {
      const k = { start: null, done: null };
      window.__key = k;
      addEventListener("keydown", (e) => (k.start = e.timeStamp), { capture: true, once: true });
      addEventListener("input", () => requestAnimationFrame(() => setTimeout(() => (k.done = performance.now()))), { capture: true, once: true });
    });
    await page.keys(key);
    await waitFor(page, () => window.__key.done !== null);
    out.push(await page.evaluate(() => window.__key.done - window.__key.start));
    await sleep(200);
  }
  return out;
}

/** Clicks, then watches frames, memory and elements for WATCH_MS. */
async function clickAndWatch(page, finder, arg, probes) {
  await arm(page, probes);
  let rss = 0;
  const sampler = setInterval(() => (rss = Math.max(rss, page.memoryMiB())), 250);
  await page.click(finder, arg);
  const drawn = await collect(page, { timeoutMs: WAIT_MS, settleMs: WATCH_MS });
  clearInterval(sampler);
  rss = Math.max(rss, page.memoryMiB());
  const elements = await page.evaluate(() => document.getElementsByTagName("*").length);
  return { ...drawn, rss, elements };
}

const shots = process.env.BENCH_SCREENSHOTS;
const byEngine = {};
let ws = null;
for (const engine of ENGINES) {
  // A start link serves once: each engine's page has a core started for it, on the same home.
  if (ws) await machine.stopCore();
  const page = await openPage(engine, machine, await machine.startCore());
  if (!ws) {
    const project = await call(page, "add_project", { path: repo.path });
    const checkout = await call(page, "create_workspace", { projectId: project.id, base: null, initPrompt: null });
    const deleted = await call(page, "create_workspace", { projectId: project.id, base: null, initPrompt: null });
    const poTree = await call(page, "create_workspace", { projectId: project.id, base: null, initPrompt: null });
    for (let f = 0; f < CHANGED; f++) writeFileSync(join(checkout.path, changedPath(f)), texts(f, sizes[f]).after);
    rmSync(join(deleted.path, "pages"), { recursive: true, force: true });
    writeFileSync(join(poTree.path, PO), po.after);
    writeFileSync(join(poTree.path, "README.md"), "bench, one release on\n");
    ws = { checkout: checkout.branch, deleted: deleted.branch, po: poTree.branch };
  }
  await page.reload();
  await waitFor(page, sidebarButton, ws.checkout);
  await sleep(1500);
  const r = { name: page.name, floor: await floors(page) };
  byEngine[engine] = r;
  try {
    if (CASES.includes("checkout")) await measureCheckout(page, r);
    if (CASES.includes("deleted")) await measureDeleted(page, r);
    if (CASES.includes("po")) await measurePo(page, r);
  } catch (error) {
    // A page that crashed or froze has its figures so far printed, and the failure beside them.
    r.failed = String(error.message ?? error).split("\n")[0];
  }
  await page.close().catch(() => {});
}

async function measureCheckout(page, r) {
  const engine = page.name;

  // The checkout: a file's diff among 2,220.
  // A file among the first rows of the list, as the list opens.
  const chosen = changedPath(CHOSEN);
  const lastNew = newLine(CHOSEN, sizes[CHOSEN].add - 1);
  await arm(page, [{ name: "list", selector: 'ul[aria-label="Changed files"] li' }]);
  await page.click(sidebarButton, ws.checkout);
  r.checkoutList = (await collect(page, { timeoutMs: WAIT_MS })).painted.list;
  await waitFor(page, fileButton, chosen);
  await sleep(1000);
  await startPinging(page);
  const click = await clickAndWatch(page, fileButton, chosen, [{ name: "diff", text: lastNew.trim() }]);
  r.ping = await stopPinging(page);
  Object.assign(r, { diffFound: click.found.diff, diffPainted: click.painted.diff, longest: click.longestFrameAfter, rss: click.rss, elements: click.elements });
  if (shots) await page.screenshot(join(shots, `checkout-diff-${engine}.png`));
  const wheelAt = await page.evaluate((path) => {
    const area = document.querySelector(`section[aria-label="${path}"]`).closest(".overflow-y-auto");
    const b = area.getBoundingClientRect();
    return { x: Math.round(b.x + b.width / 2), y: Math.round(b.y + b.height / 2) };
  }, chosen);
  const wheelFrames = await framesDuring(page, () => page.wheel(wheelAt.x, wheelAt.y, 400, 40, 16));
  r.wheelP95 = percentileOf(wheelFrames, 95);
  r.wheelWorst = wheelFrames.at(-1);
  await arm(page, [{ name: "list", selector: 'ul[aria-label="Changed files"] li' }]);
  await page.click(() => document.querySelector('[aria-label="Changes"] button[aria-label="Back"]'));
  r.checkoutBack = (await collect(page)).painted.list;
}

async function measureDeleted(page, r) {
  const engine = page.name;
  // The deleted folder: the list of 6,648 rows.
  await arm(page, [{ name: "list", selector: 'ul[aria-label="Changed files"] li' }]);
  await page.click(sidebarButton, ws.deleted);
  r.deletedList = (await collect(page, { timeoutMs: WAIT_MS })).painted.list;
  await waitFor(page, () => document.querySelector('ul[aria-label="Changed files"] li[aria-setsize="6648"]'));
  await sleep(1000);
  if (shots) await page.screenshot(join(shots, `deleted-list-${engine}.png`));
  await page.click(() => [...document.querySelectorAll('[role="tab"]')].find((t) => t.textContent === "Files"));
  await sleep(1000);
  await arm(page, [{ name: "list", selector: 'ul[aria-label="Changed files"] li' }]);
  await page.click(() => [...document.querySelectorAll('[role="tab"]')].find((t) => t.textContent === "Changes"));
  r.tabList = (await collect(page)).painted.list;
  await sleep(1000);
  await page.click(() => document.querySelector('input[aria-label="Filter changed files"]'));
  r.filterKeys = await timeKeys(page, [...FILTER, ...Array(FILTER.length).fill("Backspace")]);
  await sleep(500);
  const deletedFile = deletedPath(3);
  await waitFor(page, fileButton, deletedFile);
  const del = await clickAndWatch(page, fileButton, deletedFile, [{ name: "diff", text: "page 3 line 29: an example" }]);
  r.deletedDiff = del.painted.diff;
  r.deletedLongest = del.longestFrameAfter;
  r.deletedRss = del.rss;
  if (shots) await page.screenshot(join(shots, `deleted-diff-${engine}.png`));
  await arm(page, [{ name: "list", selector: 'ul[aria-label="Changed files"] li' }]);
  await page.click(() => document.querySelector('[aria-label="Changes"] button[aria-label="Back"]'));
  r.deletedBack = (await collect(page)).painted.list;
}
/** The scrolling area of the diff view around `path`'s card. */
function areaOf(path) {
  return document.querySelector(`section[aria-label="${path}"]`)?.closest(".overflow-y-auto");
}

/**
 * Wheel steps of `px` over the element `finder` answers, each timed from its event to the second
 * frame after it; in WebKitGTK, whose driver's wheel does not scroll such an element, the page
 * scrolls it by as much and is timed from then. Answers the steps' times, the frames over 50 ms
 * meanwhile, and how they were made.
 */
async function wheelSteps(page, finder, arg, px, steps) {
  const box = await evaluateFinder(page, finder, arg, (el) => {
    const b = el.getBoundingClientRect();
    return { x: Math.round(b.x + b.width / 2), y: Math.round(b.y + b.height / 2) };
  });
  const byScrollTop = page.name === "WebKitGTK";
  const times = [];
  const frames = await framesDuring(page, async () => {
    for (let i = 0; i < steps; i++) {
      await evaluateFinder(page, finder, arg, (el, { px, byScrollTop }) => {
        const s = { start: null, done: null, from: el.scrollTop, el };
        window.__step = s;
        const twoFrames = () => requestAnimationFrame(() => requestAnimationFrame(() => (s.done = performance.now())));
        if (byScrollTop) {
          s.start = performance.now();
          el.scrollTop += px;
          twoFrames();
          return;
        }
        addEventListener(
          "wheel",
          (e) => {
            s.start = e.timeStamp > 0 && e.timeStamp <= performance.now() + 1 ? e.timeStamp : performance.now();
            twoFrames();
          },
          { capture: true, once: true, passive: true },
        );
      }, { px, byScrollTop });
      if (!byScrollTop) await page.wheel(box.x, box.y, px, 1, 0);
      await waitFor(page, () => window.__step.done !== null, undefined, 30_000);
      const step = await page.evaluate(() => ({ ms: window.__step.done - window.__step.start, moved: window.__step.el.scrollTop - window.__step.from }));
      if (step.moved === 0) throw new Error(`${page.name}: a wheel step of ${px} px did not scroll`);
      times.push(step.ms);
      await sleep(300);
    }
  });
  return { times: times.sort((a, b) => a - b), long: frames.filter((f) => f > 50).length, method: byScrollTop ? "scrollTop" : "wheel" };
}

/** Runs `fn(el, extra)` in the page on the element `finder(arg)` answers. */
function evaluateFinder(page, finder, arg, fn, extra) {
  return page.evaluate(
    { toString: () => `({ arg, extra }) => (${fn.toString()})((${finder.toString()})(arg), extra)` },
    { arg, extra },
  );
}

/** The floor of a wheel step: 10,000 of the long diff's lines as plain rows in a box of their own. */
async function wheelFloor(page) {
  await page.evaluate((lines) => {
    const box = document.createElement("div");
    box.id = "bench-floor";
    box.style.cssText = "position:fixed;inset:0;overflow:auto;background:white;z-index:99999;font:12px/1.5 monospace;white-space:pre-wrap";
    const escape = (t) => t.replace(/[&<>]/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;" })[c]);
    box.innerHTML = lines.map((l) => `<div>${escape(l)}</div>`).join("");
    document.body.appendChild(box);
  }, poLines.slice(0, 10_000));
  await sleep(1000);
  const floor = await wheelSteps(page, () => document.getElementById("bench-floor"), null, WHEEL_STEP_PX, WHEEL_STEPS);
  await page.evaluate(() => document.getElementById("bench-floor").remove());
  return floor;
}

async function measurePo(page, r) {
  const engine = page.name;
  await arm(page, [{ name: "list", selector: 'ul[aria-label="Changed files"] li' }]);
  await page.click(sidebarButton, ws.po);
  await collect(page, { timeoutMs: WAIT_MS });
  await waitFor(page, fileButton, PO);
  await sleep(1000);

  // The floor of going back: from README.md's one-line diff.
  await arm(page, [{ name: "diff", text: "bench, one release on" }]);
  await page.click(fileButton, "README.md");
  await collect(page, { timeoutMs: WAIT_MS });
  await sleep(1000);
  await arm(page, [{ name: "list", selector: 'ul[aria-label="Changed files"] li' }]);
  await page.click(() => document.querySelector('[aria-label="Changes"] button[aria-label="Back"]'));
  r.poBackFloor = (await collect(page)).painted.list;
  await waitFor(page, fileButton, PO);
  await sleep(1000);

  r.poRssBefore = page.memoryMiB();
  const open = await clickAndWatch(page, fileButton, PO, [
    { name: "first", text: poProbes.first },
    { name: "last", text: poProbes.last },
  ]);
  Object.assign(r, { poFirst: open.painted.first, poLast: open.painted.last, poLongest: open.longestFrame, poRss: open.rss, poElements: open.elements });
  r.poRowsDrawn = await page.evaluate((path) => document.querySelectorAll(`section[aria-label="${path}"] .diff-text`).length, PO);
  r.poFound = await page.evaluate((text) => {
    getSelection()?.removeAllRanges();
    return window.find(text);
  }, poProbes.middle);
  if (shots) await page.screenshot(join(shots, `po-diff-${engine}.png`));
  await page.evaluate((path) => {
    getSelection()?.removeAllRanges();
    const area = document.querySelector(`section[aria-label="${path}"]`).closest(".overflow-y-auto");
    area.scrollTop = 0;
  }, PO);
  await sleep(1000);
  r.poWheel = await wheelSteps(page, areaOf, PO, WHEEL_STEP_PX, WHEEL_STEPS);
  r.poRss = Math.max(r.poRss, page.memoryMiB());
  await arm(page, [{ name: "list", selector: 'ul[aria-label="Changed files"] li' }]);
  await page.click(() => document.querySelector('[aria-label="Changes"] button[aria-label="Back"]'));
  r.poBack = (await collect(page)).painted.list;
  await sleep(1000);
  r.poWheelFloor = await wheelFloor(page);
}

await machine.close();

const rows = Object.values(byEngine);
for (const r of rows) if (r.failed) console.log(`${r.name}: FAILED: ${r.failed}`);
const msOr = (v) => (typeof v === "number" && Number.isFinite(v) ? ms(v) : "-");
console.log(`${CHANGED} changed files (+${INSERTIONS} -${DELETIONS}), and ${DELETED} deleted files`);
printTable(
  ["engine", "idle frame", "10,000 plain rows painted"],
  rows.map((r) => [r.name, msOr(r.floor.idleFrame), msOr(r.floor.rows10k)]),
);
console.log();
printTable(
  ["engine", "checkout: list after opening", "click: diff in document", "diff painted", "longest frame (5 s)", "page RSS", "elements", "wheel p95", "wheel worst", "back to list"],
  rows.map((r) => [r.name, msOr(r.checkoutList), msOr(r.diffFound), msOr(r.diffPainted), msOr(r.longest), `${Math.round(r.rss ?? 0)} MiB`, r.elements, msOr(r.wheelP95), msOr(r.wheelWorst), msOr(r.checkoutBack)]),
);
console.log();
printTable(
  ["engine", "cheap command beside the burst: median", "worst", "answers"],
  rows.map((r) => [r.name, msOr(r.ping && percentileOf(r.ping, 50)), msOr(r.ping?.at(-1)), r.ping?.length ?? 0]),
);
console.log();
printTable(
  ["engine", "deleted: list after opening", "Changes tab drawn", "filter key median", "filter key worst", "click: diff painted", "longest frame (5 s)", "page RSS", "back to list"],
  rows.map((r) => {
    const keys = [...(r.filterKeys ?? [])].sort((a, b) => a - b);
    return [r.name, msOr(r.deletedList), msOr(r.tabList), msOr(percentileOf(keys, 50)), msOr(keys.at(-1)), msOr(r.deletedDiff), msOr(r.deletedLongest), `${Math.round(r.deletedRss ?? 0)} MiB`, msOr(r.deletedBack)];
  }),
);
console.log();
// Each keystroke of the filter, headed by the text it leaves in the field.
const typed = [...FILTER].map((_, i) => FILTER.slice(0, i + 1)).concat([...FILTER].map((_, i) => FILTER.slice(0, FILTER.length - i - 1)));
printTable(
  ["engine", ...typed.map((t) => `"${t}"`.padStart(9))],
  rows.map((r) => [r.name, ...typed.map((_, i) => msOr(r.filterKeys?.[i]))]),
);
console.log();
console.log(`${PO} between two releases: ${poDiff.length} rows (${poLines.length} lines)`);
printTable(
  ["engine", "first screen", "last row painted", "longest frame", "page RSS", "before the click", "rows in the document", "search finds a middle line", "wheel step median", "worst", "floor", "frames >50 ms", "by", "back to list", "floor"],
  rows.map((r) => {
    const w = r.poWheel;
    const f = r.poWheelFloor;
    return [
      r.name, msOr(r.poFirst), msOr(r.poLast), msOr(r.poLongest), `${Math.round(r.poRss ?? 0)} MiB`, `${Math.round(r.poRssBefore ?? 0)} MiB`,
      `${r.poRowsDrawn ?? "-"} of ${poLines.length}`,
      r.poFound === undefined ? "-" : r.poFound ? "yes" : "NO", msOr(w && percentileOf(w.times, 50)), msOr(w?.times.at(-1)), msOr(f && percentileOf(f.times, 50)),
      w ? `${w.long} (floor ${f.long})` : "-", w?.method ?? "-", msOr(r.poBack), msOr(r.poBackFloor),
    ];
  }),
);
