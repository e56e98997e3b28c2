// Starts the real core headless in a throw-away home and opens its page in
// headless Chromium through the boot address the core prints.
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

import { chromium } from "playwright-core";

export function freePort() {
  // Spread parallel runs over a wide range; the core refuses a taken port.
  return 20000 + Math.floor(Math.random() * 20000);
}

export async function startCore(exe, { env = {}, setup } = {}) {
  const root = mkdtempSync(join(tmpdir(), "gk-e2e-"));
  const home = join(root, "home");
  mkdirSync(home, { recursive: true });
  const port = freePort();
  const fullEnv = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(root, "data"),
    XDG_CONFIG_HOME: join(root, "config"),
    GROVEKEEP_PORT: String(port),
    ...env,
  };
  delete fullEnv.DISPLAY;
  delete fullEnv.WAYLAND_DISPLAY;
  if (setup) await setup({ root, home, dataDir: join(root, "data", "dev.grovekeep.app") });
  const child = spawn(exe, ["--headless"], { env: fullEnv, stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  const bootUrl = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no boot URL within 20 s; stderr:\n${stderr}`)), 20000);
    createInterface({ input: child.stdout }).on("line", (line) => {
      const word = line.split(/\s+/).find((w) => w.startsWith("http://127.0.0.1:"));
      if (word && line.trim() === word) {
        clearTimeout(timer);
        resolve(word);
      }
    });
    child.on("exit", (code) => reject(new Error(`core exited with ${code}; stderr:\n${stderr}`)));
  });
  return {
    root,
    port,
    bootUrl,
    origin: `http://127.0.0.1:${port}`,
    stderr: () => stderr,
    async stop() {
      const exited = new Promise((r) => child.on("exit", (code, signal) => r({ code, signal })));
      child.kill("SIGTERM");
      const status = await exited;
      rmSync(root, { recursive: true, force: true });
      return status;
    },
  };
}

export async function openBrowser() {
  // Playwright runs Chromium headless on a fresh profile of its own.
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  return {
    browser,
    close: () => browser.close(),
  };
}

/** Runs named checks in order and prints the closing "N passed, N failed" line. */
export async function runChecks(checks) {
  let passed = 0;
  let failed = 0;
  for (const [name, fn] of checks) {
    try {
      await fn();
      passed++;
      console.log(`ok - ${name}`);
    } catch (e) {
      failed++;
      console.log(`not ok - ${name}\n${e?.stack ?? e}`);
    }
  }
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}
