// The page against the real core: loaded through the boot address, it calls
// commands through CoreApi and receives events through CoreEvents, under the
// core's Content-Security-Policy; without the session it is outside the app.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { openBrowser, runChecks, startCore } from "./harness.mjs";

const exe = process.argv[2];
if (!exe) throw new Error("usage: page.e2e.mjs <grovekeep executable>");

function makeRepo() {
  const dir = mkdtempSync(join(tmpdir(), "gk-e2e-repo-"));
  const git = (...args) =>
    execFileSync("git", args, {
      cwd: dir,
      env: { ...process.env, GIT_CONFIG_NOSYSTEM: "1", HOME: dir },
    });
  git("init", "-q", "-b", "main");
  git("config", "user.email", "e2e@example.invalid");
  git("config", "user.name", "e2e");
  writeFileSync(join(dir, "README.md"), "hello\n");
  git("add", "-A");
  git("commit", "-q", "-m", "first");
  return dir;
}

// Sends one command over a socket of the page's own origin (the page holds
// the session cookie), the way other tools drive the bridge.
async function bridgeCall(page, cmd, args) {
  return page.evaluate(
    ([cmd, args]) =>
      new Promise((resolve, reject) => {
        const ws = new WebSocket(`ws://${location.host}/bridge`);
        ws.onopen = () => ws.send(JSON.stringify({ id: 1, cmd, args }));
        ws.onmessage = (e) => {
          const m = JSON.parse(e.data);
          if (m.id !== 1) return;
          ws.close();
          "err" in m ? reject(new Error(m.err)) : resolve(m.ok);
        };
        ws.onerror = () => reject(new Error("socket refused"));
      }),
    [cmd, args],
  );
}

const repo = makeRepo();
const core = await startCore(exe);
const { browser, close } = await openBrowser();
const context = await browser.newContext();
const page = await context.newPage();
const violations = [];
page.on("console", (m) => {
  if (/Content Security Policy/i.test(m.text())) violations.push(m.text());
});

await runChecks([
  [
    "the boot address hands out the session and lands on the page",
    async () => {
      const response = await page.goto(core.bootUrl);
      assert.equal(new URL(page.url()).pathname, "/");
      assert.equal(new URL(page.url()).search, "", "the one-time code does not stay in the address");
      const csp = response.headers()["content-security-policy"] ?? "";
      assert.match(csp, /default-src 'self'/);
      assert.match(csp, /object-src 'none'/);
      assert.equal(response.headers()["x-content-type-options"], "nosniff");
    },
  ],
  [
    "the inline theme script runs under the policy, injected script does not",
    async () => {
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "github-copilot-dark");
      assert.equal(await page.evaluate(() => document.documentElement.style.backgroundColor), "rgb(10, 12, 16)");
      await page.evaluate(() => {
        const s = document.createElement("script");
        s.textContent = "window.__injected = true";
        document.head.appendChild(s);
      });
      assert.equal(await page.evaluate(() => window.__injected ?? false), false);
    },
  ],
  [
    "a command answers through CoreApi",
    async () => {
      await page.locator('[data-tool="git"][data-found="true"]').waitFor({ timeout: 15000 });
    },
  ],
  [
    "an event arrives through CoreEvents",
    async () => {
      const view = await bridgeCall(page, "add_project", { path: repo });
      assert.ok(view.id, "add_project answers the project view");
      await page.reload();
      await page.locator("[data-workspace]").first().waitFor({ timeout: 15000 });
      writeFileSync(join(repo, "README.md"), "hello\nworld\nagain\n");
      await page.locator('[data-testid="diff-stat"]', { hasText: "+2" }).waitFor({ timeout: 15000 });
    },
  ],
  [
    "a page without the session is outside the app",
    async () => {
      const outside = await browser.newContext();
      const p = await outside.newPage();
      await p.goto(core.origin + "/");
      await p.locator('[data-testid="core-error"]').waitFor({ timeout: 15000 });
      await outside.close();
    },
  ],
  [
    "SIGTERM ends the core with status 0",
    async () => {
      await close();
      const status = await core.stop();
      rmSync(repo, { recursive: true, force: true });
      assert.deepEqual(status, { code: 0, signal: null });
    },
  ],
]);
