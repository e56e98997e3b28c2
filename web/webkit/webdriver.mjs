// The page in WebKitGTK, the engine of the window: Debian's WebKitWebDriver driving the
// MiniBrowser of libwebkit2gtk-4.1-0 (the same engine build the window links) over the W3C
// WebDriver protocol, under an Xvfb of its own unless a display is given. Plain ESM so the page
// tests and the benchmarks in bench/web share it.
import { spawn } from "node:child_process";
import { readdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";

export const MINIBROWSER = process.env.GROVEKEEP_MINIBROWSER ?? "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
const DRIVER = process.env.GROVEKEEP_WEBKIT_DRIVER ?? "WebKitWebDriver";
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const START_LIMIT_MS = 30_000;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
  });
}

// What this process started and has not seen end, ended with the process: also when a run throws,
// no Xvfb, driver or browser outlives the run that started it.
const live = new Set();
process.on("exit", () => {
  for (const child of live) child.kill("SIGTERM");
});
function endedWithUs(child) {
  live.add(child);
  child.once("exit", () => live.delete(child));
  return child;
}

/** An Xvfb on a display number it picks itself (-displayfd), answered as ":N". */
export function startXvfb(width, height) {
  return new Promise((resolveDisplay, reject) => {
    const xvfb = endedWithUs(
      spawn("Xvfb", ["-displayfd", "3", "-screen", "0", `${width}x${height}x24`, "-nolisten", "tcp"], {
        stdio: ["ignore", "ignore", "ignore", "pipe"],
      }),
    );
    const timer = setTimeout(() => reject(new Error("Xvfb: no display within 30 s")), START_LIMIT_MS);
    let text = "";
    xvfb.stdio[3].on("data", (chunk) => {
      text += chunk;
      if (!text.includes("\n")) return;
      clearTimeout(timer);
      resolveDisplay({ display: `:${text.trim()}`, process: xvfb });
    });
    xvfb.once("error", reject);
    xvfb.once("exit", (code) => reject(new Error(`Xvfb exited (${code}) before giving a display`)));
  });
}

class WebDriverError extends Error {
  constructor(command, status, value) {
    super(`${command}: ${value?.error ?? status}: ${value?.message ?? ""}`.trim());
    this.name = "WebDriverError";
    this.error = value?.error;
  }
}

/**
 * One WebKitGTK page. `evaluate` takes a function and one argument, as Playwright's does, and
 * answers what the function answers (awaited in the page when it answers a promise).
 */
export class WebKitPage {
  constructor(base, session, owned) {
    this.base = base;
    this.session = session;
    this.owned = owned;
    this.marks = 0;
  }

  async command(method, path, body) {
    const response = await fetch(`${this.base}/session/${this.session}${path}`, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await response.json().catch(() => ({}));
    if (!response.ok) throw new WebDriverError(`${method} ${path}`, response.status, json.value);
    return json.value;
  }

  goto(url) {
    return this.command("POST", "/url", { url });
  }

  url() {
    return this.command("GET", "/url");
  }

  /** Runs `fn(arg)` in the page; a promise it answers is awaited there. */
  evaluate(fn, arg) {
    return this.evaluateSource(fn.toString(), arg);
  }

  // The page's content policy allows no eval, so a function travels as the script's own text.
  evaluateSource(source, arg) {
    const script = `const done = arguments[arguments.length - 1];
      Promise.resolve().then(() => (${source})(arguments[0])).then(
        (value) => done({ ok: value === undefined ? null : value }),
        (error) => done({ err: String(error && error.stack || error) }));`;
    return this.command("POST", "/execute/async", { script, args: [arg ?? null] }).then((answer) => {
      if (answer && "err" in answer) throw new Error(`in the page: ${answer.err}`);
      return answer?.ok;
    });
  }

  /** Waits until `fn(arg)` answers something truthy in the page, and answers it. */
  waitFor(fn, arg, options) {
    return this.waitForSource(fn.toString(), arg, options);
  }

  async waitForSource(source, arg, { timeout = 10_000, interval = 50, what = "condition" } = {}) {
    const end = Date.now() + timeout;
    for (;;) {
      const value = await this.evaluateSource(source, arg);
      if (value) return value;
      if (Date.now() > end) throw new Error(`waited ${timeout} ms for ${what}`);
      await sleep(interval);
    }
  }

  async find(selector) {
    const value = await this.command("POST", "/element", { using: "css selector", value: selector });
    return value[ELEMENT];
  }

  async findAll(selector) {
    const value = await this.command("POST", "/elements", { using: "css selector", value: selector });
    return value.map((v) => v[ELEMENT]);
  }

  /** A real click (pointer events from the engine), in the middle of the element. */
  async click(selector) {
    const id = await this.find(selector);
    await this.command("POST", `/element/${id}/click`, {});
  }

  /**
   * Waits until `fn(arg)` answers an element of the page (found by text, role, whatever CSS
   * cannot say), marks it, and answers a selector for it that `click` and `type` take.
   */
  async mark(fn, arg, { timeout = 10_000, what = "element" } = {}) {
    const mark = `m${++this.marks}`;
    const source = `({ arg, mark }) => {
      const element = (${fn.toString()})(arg);
      if (!element) return false;
      element.setAttribute("data-wd-mark", mark);
      return true;
    }`;
    await this.waitForSource(source, { arg: arg ?? null, mark }, { timeout, what });
    return `[data-wd-mark="${mark}"]`;
  }

  /**
   * A click of the pointer at the middle of what the selector finds, moving there first (so hover
   * styles apply): also for controls that show only under the pointer.
   */
  async pointerClick(selector) {
    const at = await this.waitFor(
      (selector) => {
        const element = document.querySelector(selector);
        if (!element) return null;
        element.scrollIntoView({ block: "center" });
        const r = element.getBoundingClientRect();
        return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
      },
      selector,
      { what: selector },
    );
    const actions = [
      { type: "pointerMove", x: at.x, y: at.y, origin: "viewport", duration: 0 },
      { type: "pointerDown", button: 0 },
      { type: "pointerUp", button: 0 },
    ];
    await this.command("POST", "/actions", {
      actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions }],
    });
  }

  /** Moves the pointer to (x, y) of the viewport, pressing nothing. */
  async moveTo(x, y) {
    await this.command("POST", "/actions", {
      actions: [
        {
          type: "pointer",
          id: "mouse",
          parameters: { pointerType: "mouse" },
          actions: [{ type: "pointerMove", x, y, origin: "viewport", duration: 0 }],
        },
      ],
    });
  }

  /** `mark`, then a real click on it. */
  async clickWhere(fn, arg, options) {
    await this.click(await this.mark(fn, arg, options));
  }

  /** Types into the element, focusing it first, as key events of the engine. */
  async type(selector, text) {
    const id = await this.find(selector);
    await this.command("POST", `/element/${id}/value`, { text });
  }

  /**
   * Presses keys on whatever has the focus. Names are WebDriver's ("Enter", "Escape", "Tab",
   * "Control", ...) or single characters; `chord` holds them all down, then lets go.
   */
  async keys(...names) {
    const code = (n) => KEYS[n] ?? n;
    const actions = [];
    for (const n of names) actions.push({ type: "keyDown", value: code(n) }, { type: "keyUp", value: code(n) });
    await this.command("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions }] });
  }

  async chord(...names) {
    const code = (n) => KEYS[n] ?? n;
    const down = names.map((n) => ({ type: "keyDown", value: code(n) }));
    const up = [...names].reverse().map((n) => ({ type: "keyUp", value: code(n) }));
    await this.command("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions: [...down, ...up] }] });
  }

  /** Mouse wheel steps at (x, y) of the viewport. */
  async wheel(x, y, deltaX, deltaY, steps = 1, pauseMs = 16) {
    const actions = [];
    for (let i = 0; i < steps; i++) {
      actions.push({ type: "scroll", x, y, deltaX, deltaY, origin: "viewport", duration: 0 });
      if (pauseMs) actions.push({ type: "pause", duration: pauseMs });
    }
    await this.command("POST", "/actions", { actions: [{ type: "wheel", id: "wheel", actions }] });
  }

  async releaseActions() {
    await this.command("DELETE", "/actions");
  }

  async setViewport(width, height) {
    await this.command("POST", "/window/rect", { width, height });
  }

  async screenshot(path) {
    const png = Buffer.from(await this.command("GET", "/screenshot"), "base64");
    if (path) writeFileSync(path, png);
    return png;
  }

  async close() {
    await this.command("DELETE", "").catch(() => {});
    for (const child of this.owned.reverse()) {
      if (child.exitCode === null && child.signalCode === null) {
        const gone = new Promise((r) => child.once("exit", r));
        child.kill("SIGTERM");
        await Promise.race([gone, sleep(3000)]);
        if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
      }
    }
  }
}

const KEYS = {
  Enter: "\uE007",
  Escape: "\uE00C",
  Tab: "\uE004",
  Backspace: "\uE003",
  Shift: "\uE008",
  Control: "\uE009",
  Alt: "\uE00A",
  ArrowUp: "\uE013",
  ArrowDown: "\uE015",
  ArrowLeft: "\uE012",
  ArrowRight: "\uE014",
  Home: "\uE011",
  End: "\uE010",
  PageUp: "\uE00E",
  PageDown: "\uE00F",
  Space: "\uE00D",
};

/** Whether GL here can only be Mesa's software rasterizer: the window's own rule. */
function softwareGlOnly() {
  const always = process.env.LIBGL_ALWAYS_SOFTWARE;
  if (always !== undefined && always !== "" && always !== "0") return true;
  try {
    return !readdirSync("/dev/dri").some((name) => name.startsWith("renderD"));
  } catch {
    return true;
  }
}

/**
 * Starts the driver (and an Xvfb unless `display` or $DISPLAY names one) and opens one
 * MiniBrowser window of the given size. Each page has a driver and a browser of its own, so
 * tests run side by side without sharing state.
 *
 * With `target` ("127.0.0.1:PORT", and `display` naming its screen) the driver takes over a
 * browser that is already running with WEBKIT_INSPECTOR_SERVER at that address and allows
 * automation (the Grovekeep window started with --automation), and `width`/`height` are left
 * as that browser has them. `env` adds variables to the browser's environment (GTK_THEME
 * "Adwaita:dark" gives the page a dark system colour scheme).
 */
export async function launchWebKit({ width = 1400, height = 900, display = process.env.GROVEKEEP_WEBKIT_DISPLAY, target, env: extra = {} } = {}) {
  const owned = [];
  try {
    let screen = display;
    if (!screen) {
      const xvfb = await startXvfb(width + 200, height + 200);
      owned.push(xvfb.process);
      screen = xvfb.display;
    }
    const port = await freePort();
    const env = { ...process.env, ...extra, DISPLAY: screen };
    delete env.WAYLAND_DISPLAY;
    // The engine paints as it does in the window on this machine (src/shell/painting.h).
    if (softwareGlOnly()) env.WEBKIT_SKIA_ENABLE_CPU_RENDERING ??= "1";
    const args = [`--port=${port}`, "--host=127.0.0.1", ...(target ? [`--target=${target}`] : [])];
    const driver = endedWithUs(spawn(DRIVER, args, { env, stdio: ["ignore", "ignore", "pipe"] }));
    let log = "";
    driver.stderr.on("data", (c) => (log = (log + c).slice(-4000)));
    owned.push(driver);
    const base = `http://127.0.0.1:${port}`;
    const end = Date.now() + START_LIMIT_MS;
    for (;;) {
      if (driver.exitCode !== null) throw new Error(`WebKitWebDriver exited (${driver.exitCode}): ${log}`);
      const ready = await fetch(`${base}/status`).then((r) => r.ok, () => false);
      if (ready) break;
      if (Date.now() > end) throw new Error(`WebKitWebDriver: not ready within ${START_LIMIT_MS} ms: ${log}`);
      await sleep(50);
    }
    const response = await fetch(`${base}/session`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({
        capabilities: {
          alwaysMatch: target
            ? {}
            : {
                browserName: "MiniBrowser",
                "webkitgtk:browserOptions": { binary: MINIBROWSER, args: ["--automation"] },
              },
        },
      }),
    });
    const json = await response.json();
    if (!response.ok) throw new WebDriverError("new session", response.status, json.value);
    const page = new WebKitPage(base, json.value.sessionId, owned);
    if (!target) await page.setViewport(width, height);
    return page;
  } catch (error) {
    for (const child of owned) child.kill("SIGKILL");
    throw error;
  }
}
