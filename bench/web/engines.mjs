// The two engines a page benchmark runs in, behind one small face: Chromium through Playwright
// and WebKitGTK (the window's engine) through web/webkit/webdriver.mjs. Everything timed is timed
// inside the page, from the input event's own time stamp, with requestAnimationFrame for frames,
// so the figures of the two engines mean the same thing. Also the engine floors, measured in the
// same page, and the page's memory as the system sees it.
import { execFileSync } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";

import { launchWebKit } from "../../web/webkit/webdriver.mjs";

export const ENGINES = (process.env.BENCH_ENGINES ?? "chromium,webkit").split(",");

const MARK = "data-bench-target";

/**
 * A page in `engine` at `url`, with the changes panel open at the given width. Answers
 * { name, evaluate, click(finder, arg), wheel, keys, type, screenshot, close, memoryMiB }.
 */
export async function openPage(engine, machine, url, { width = 1400, height = 900, panelPx = 720 } = {}) {
  const prefs = (panelPx) => {
    const p = JSON.parse(localStorage.getItem("grovekeep.prefs") ?? "{}");
    localStorage.setItem("grovekeep.prefs", JSON.stringify({ ...p, changesPanelOpen: true, changesPanelWidthPx: panelPx }));
  };
  if (engine === "chromium") {
    const context = await machine.browser.newContext({ viewport: { width, height } });
    await context.addInitScript(prefs, panelPx);
    const page = await context.newPage();
    await page.goto(url);
    return {
      name: "Chromium",
      // Playwright's scripts stand outside the page's content policy, so source text may be made a function there.
      evaluate: (fn, arg) =>
        typeof fn === "function"
          ? page.evaluate(fn, arg)
          : page.evaluate(([source, arg]) => new Function(`return (${source})`)()(arg), [fn.toString(), arg]),
      async click(finder, arg) {
        await mark(this, finder, arg);
        await page.click(`[${MARK}]`, { timeout: 120_000 });
      },
      wheel: async (x, y, dy, steps, pauseMs) => {
        await page.mouse.move(x, y);
        for (let i = 0; i < steps; i++) {
          await page.mouse.wheel(0, dy);
          await page.waitForTimeout(pauseMs);
        }
      },
      keys: (...names) => names.reduce((p, n) => p.then(() => page.keyboard.press(n)), Promise.resolve()),
      screenshot: (path) => page.screenshot({ path }),
      reload: () => page.reload(),
      memoryMiB: () => largestRss((cmd) => cmd.includes("--type=renderer")),
      close: () => context.close(),
    };
  }
  const page = await launchWebKit({ width, height });
  await page.goto(url);
  await page.evaluate(prefs, panelPx);
  // The start link serves once; the cookie it set opens the page from then on.
  await page.goto(`${new URL(url).origin}/`);
  return {
    name: "WebKitGTK",
    evaluate: (fn, arg) => page.evaluate(fn, arg),
    async click(finder, arg) {
      await mark(this, finder, arg);
      await page.click(`[${MARK}]`);
    },
    wheel: (x, y, dy, steps, pauseMs) => page.wheel(x, y, 0, dy, steps, pauseMs),
    keys: (...names) => page.keys(...names),
    screenshot: (path) => page.screenshot(path),
    reload: async () => page.goto(await page.url()),
    memoryMiB: () => largestRss((cmd) => cmd.includes("WebKitWebProcess")),
    close: () => page.close(),
  };
}

/** Marks the element `finder(arg)` answers in the page (scrolled into view), the only one marked. */
async function mark(page, finder, arg) {
  const end = Date.now() + 60_000;
  while (!(await markOnce(page, finder, arg))) {
    if (Date.now() > end) throw new Error(`no element for ${finder.toString().slice(0, 120)}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/**
 * Runs `fn(arg)` in the page, `fn` given as source text: the page's content policy forbids
 * `new Function`, so a function made in the benchmark is spliced into the script itself.
 */
export function evaluateSource(page, source, arg) {
  return page.evaluate({ toString: () => source }, arg);
}

/** Whether `finder(arg)` finds an element (or answers true) in the page. */
export const finds = (page, finder, arg) => evaluateSource(page, `(arg) => Boolean((${finder.toString()})(arg))`, arg);

/** Waits until `finder(arg)` finds something in the page. */
export async function waitFor(page, finder, arg, timeout = 300_000) {
  const end = Date.now() + timeout;
  while (!(await finds(page, finder, arg))) {
    if (Date.now() > end) throw new Error(`waited ${timeout} ms for ${finder.toString().slice(0, 100)}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

function markOnce(page, finder, arg) {
  return evaluateSource(
    page,
    `({ arg, attr }) => {
      for (const el of document.querySelectorAll("[" + attr + "]")) el.removeAttribute(attr);
      const el = (${finder.toString()})(arg);
      if (!el) return false;
      el.setAttribute(attr, "");
      el.scrollIntoView({ block: "center" });
      return true;
    }`,
    { arg, attr: MARK },
  );
}

/** The largest resident size, in MiB, among this benchmark's descendant processes whose command line matches. */
function largestRss(matches) {
  const parents = new Map();
  for (const pid of readdirSync("/proc").filter((d) => /^\d+$/.test(d))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      parents.set(Number(pid), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {}
  }
  const mine = (pid) => {
    for (let p = pid, hops = 0; p > 1 && hops < 20; p = parents.get(p) ?? 0, hops++) if (p === process.pid) return true;
    return false;
  };
  let most = 0;
  for (const pid of parents.keys()) {
    if (!mine(pid)) continue;
    try {
      const cmd = readFileSync(`/proc/${pid}/cmdline`, "utf8").replaceAll("\0", " ");
      if (!matches(cmd)) continue;
      const rss = Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))?.[1] ?? 0);
      most = Math.max(most, rss / 1024);
    } catch {}
  }
  return most;
}

/**
 * Arms the page: the next click or key press starts the clock at its own event.timeStamp; every
 * frame from then on is noted; each probe ({ name, text } or { name, selector }) notes the first
 * moment the document holds it, checked after every change of the document, and the frame after.
 */
export function arm(page, probes) {
  return page.evaluate((probes) => {
    const m = { start: null, found: {}, painted: {}, frames: [], done: false, count: probes.length };
    window.__bench = m;
    const started = (e) => {
      if (m.start !== null) return;
      // An engine whose time stamps are not on the page's clock is timed from the handler instead.
      const ts = e.timeStamp;
      m.start = ts > 0 && ts <= performance.now() + 1 ? ts : performance.now();
      const frame = (t) => {
        m.frames.push(t);
        if (!m.done) requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
    };
    addEventListener("pointerdown", started, { capture: true, once: true });
    addEventListener("mousedown", started, { capture: true, once: true });
    addEventListener("click", started, { capture: true, once: true });
    addEventListener("keydown", started, { capture: true, once: true });
    const left = new Set(probes.map((p) => p.name));
    const check = (records) => {
      for (const p of probes) {
        if (!left.has(p.name)) continue;
        const hit = p.text
          ? records.some((r) => [...r.addedNodes].some((n) => n.textContent?.includes(p.text)))
          : document.querySelector(p.selector) !== null;
        if (!hit) continue;
        left.delete(p.name);
        m.found[p.name] = performance.now();
        requestAnimationFrame(() => setTimeout(() => (m.painted[p.name] = performance.now())));
      }
      if (left.size === 0) observer.disconnect();
    };
    const observer = new MutationObserver((records) => {
      if (m.start !== null) check(records);
    });
    observer.observe(document.body, { childList: true, subtree: true, characterData: true });
  }, probes);
}

/**
 * Waits for every probe, then `settleMs` more of frames, and answers, from the input's time stamp,
 * each probe's time in the document and painted, and the longest frame up to the last probe (and
 * up to the end of the wait).
 */
export async function collect(page, { timeoutMs = 180_000, settleMs = 0 } = {}) {
  const end = Date.now() + timeoutMs;
  while (!(await page.evaluate(() => Object.keys(window.__bench.painted).length === window.__bench.count))) {
    if (Date.now() > end) throw new Error("the page did not draw what was awaited");
    await new Promise((r) => setTimeout(r, 50));
  }
  if (settleMs) await new Promise((r) => setTimeout(r, settleMs));
  return page.evaluate(() => {
    const m = window.__bench;
    m.done = true;
    const rel = (o) => Object.fromEntries(Object.entries(o).map(([k, v]) => [k, v - m.start]));
    const found = rel(m.found);
    const painted = rel(m.painted);
    const lastAt = Math.max(...Object.values(m.painted));
    const gaps = (upTo) => {
      const out = [];
      let before = m.start;
      for (const t of m.frames) {
        if (t > upTo) break;
        out.push(t - before);
        before = t;
      }
      return out;
    };
    const longest = (list) => (list.length ? Math.max(...list) : NaN);
    return { found, painted, longestFrame: longest(gaps(lastAt)), longestFrameAfter: longest(gaps(Infinity)) };
  });
}

/** Frame intervals noted in the page while `during` runs (in node), sorted. */
export async function framesDuring(page, during) {
  await page.evaluate(() => {
    const f = { times: [], on: true };
    window.__frames = f;
    const tick = (t) => {
      f.times.push(t);
      if (f.on) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  await during();
  const times = await page.evaluate(() => {
    window.__frames.on = false;
    return window.__frames.times;
  });
  return times.slice(1).map((t, i) => t - times[i]).sort((a, b) => a - b);
}

/**
 * The engine's floors in this page: an idle frame (the median interval of frames with nothing
 * to do), and inserting 10,000 plain rows and painting them.
 */
export async function floors(page) {
  const idle = await framesDuring(page, () => new Promise((r) => setTimeout(r, 1000)));
  const rows = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const box = document.createElement("div");
        box.style.cssText = "position:fixed;inset:0;overflow:auto;background:white;z-index:99999;font:12px monospace";
        document.body.appendChild(box);
        requestAnimationFrame(() =>
          setTimeout(() => {
            const start = performance.now();
            let html = "";
            for (let i = 0; i < 10_000; i++) html += `<div>line ${i} of 10000: const value = compute(${i}, "some text");</div>`;
            box.innerHTML = html;
            requestAnimationFrame(() =>
              setTimeout(() => {
                const took = performance.now() - start;
                box.remove();
                resolve(took);
              }),
            );
          }),
        );
      }),
  );
  return { idleFrame: idle[Math.floor(idle.length / 2)] ?? NaN, rows10k: rows };
}

export const percentileOf = (sorted, p) => (sorted.length ? sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)] : NaN);
