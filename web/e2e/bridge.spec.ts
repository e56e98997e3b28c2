// The contract between the page and the core that holds whatever the page shows: how a page gets
// the session, what the policy lets run, how commands and events travel, and how the core ends.
import { readFileSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { MAX_MESSAGE_BYTES } from "../src/core/transport";
import { OPENCODE_BIN, bridgeCall, bridgeListen, expect, test } from "./fixtures";

type ToolStatus = { found: boolean; path: string | null; version: string | null; testedVersion: string | null; outdated: boolean };
type EnvReport = { opencode: ToolStatus; git: ToolStatus; gh: ToolStatus };
type Workspace = { id: string; path: string };
type GitEvent = { workspaceId: string; diffStat: { files: number; insertions: number; deletions: number } };

// Opens a raw socket to /bridge from the page and tells whether the core accepted it.
function bridgeOpens(page: import("@playwright/test").Page): Promise<boolean> {
  return page.evaluate(
    () =>
      new Promise<boolean>((resolve) => {
        const ws = new WebSocket(`ws://${location.host}/bridge`);
        ws.onopen = () => {
          ws.close();
          resolve(true);
        };
        ws.onerror = () => resolve(false);
      }),
  );
}

test.describe("the session", () => {
  test("the boot address hands out an HttpOnly session once and leaves nothing in the address", async ({ page, core, browser }) => {
    const response = await core.openApp(page);
    expect(response.status()).toBe(200);
    const url = new URL(page.url());
    expect(url.pathname).toBe("/");
    expect(url.search).toBe("");
    const cookies = await page.context().cookies();
    expect(cookies).toHaveLength(1);
    expect(cookies[0]).toMatchObject({ httpOnly: true, sameSite: "Strict", path: "/" });
    expect(await page.evaluate(() => document.cookie)).toBe("");
    expect(await bridgeOpens(page)).toBe(true);

    // The code is spent: a second browser presenting it gets neither a session nor the bridge.
    const other = await browser.newContext();
    try {
      const second = await other.newPage();
      const refused = await second.goto(core.bootUrl);
      expect(refused?.status()).toBe(403);
      expect(await other.cookies()).toEqual([]);
      expect(await bridgeOpens(second)).toBe(false);
    } finally {
      await other.close();
    }
  });

  test("a page opened without the session cannot use the bridge", async ({ browser, core }) => {
    const outside = await browser.newContext();
    try {
      const page = await outside.newPage();
      const response = await page.goto(core.origin + "/");
      expect(response?.status()).toBe(200);
      expect(await bridgeOpens(page)).toBe(false);
      await expect(bridgeCall(page, "probe_environment")).rejects.toThrow("socket refused");
    } finally {
      await outside.close();
    }
  });
});

test.describe("the content policy", () => {
  test("every response of the core carries the policy and the no-sniff and no-referrer headers", async ({ page, core }) => {
    const responses: import("@playwright/test").Response[] = [];
    page.on("response", (r) => {
      if (r.url().startsWith(core.origin)) responses.push(r);
    });
    await core.openApp(page);
    // The redirect of the boot exchange, the document and every asset it loaded.
    expect(responses.length).toBeGreaterThanOrEqual(3);
    const port = new URL(core.origin).port;
    for (const r of responses) {
      const headers = await r.allHeaders();
      const csp = headers["content-security-policy"] ?? "";
      expect.soft(csp, r.url()).toContain("default-src 'self'");
      expect.soft(csp, r.url()).toMatch(/script-src 'self'( 'sha256-[A-Za-z0-9+/=]+')+;/);
      expect.soft(csp, r.url()).toContain(`connect-src 'self' ws://127.0.0.1:${port}`);
      expect.soft(csp, r.url()).toContain("object-src 'none'");
      expect.soft(csp, r.url()).toContain("frame-ancestors 'none'");
      expect.soft(headers["x-content-type-options"], r.url()).toBe("nosniff");
      expect.soft(headers["referrer-policy"], r.url()).toBe("no-referrer");
    }
  });

  test("the inline theme script runs under the policy while an injected script does not", async ({ page, core }) => {
    const violations: string[] = [];
    page.on("console", (m) => {
      if (/Content Security Policy/i.test(m.text())) violations.push(m.text());
    });
    await core.openApp(page);
    const html = page.locator("html");
    await expect(html).toHaveAttribute("data-theme", "github-copilot-dark");
    // Only the script sets the inline background; the markup carries none.
    expect(await page.evaluate(() => document.documentElement.style.backgroundColor)).toBe("rgb(10, 12, 16)");
    expect(violations).toEqual([]);

    await page.evaluate(() => {
      const s = document.createElement("script");
      s.textContent = "window.__injected = true";
      document.head.appendChild(s);
    });
    await expect.poll(() => violations.length).toBeGreaterThan(0);
    expect(violations[0]).toContain("script-src");
    expect(await page.evaluate(() => (window as unknown as { __injected?: boolean }).__injected ?? false)).toBe(false);
  });
});

test.describe("commands and events", () => {
  test("a listener hears workspace:git when a file of a registered repository changes", async ({ page, core, makeRepo }) => {
    const repo = makeRepo();
    await core.openApp(page);
    const tap = await bridgeListen<GitEvent>(page, "workspace:git");
    const view = await bridgeCall<{ id: string; workspaces: Workspace[] }>(page, "add_project", { path: repo.path });
    const base = view.workspaces.find((ws) => ws.path === repo.path);
    expect(base, JSON.stringify(view)).toBeDefined();

    writeFileSync(join(repo.path, "README.md"), "hello\nworld\nagain\n");
    const event = await tap.waitFor((p) => p.workspaceId === base!.id && p.diffStat.insertions === 2);
    expect(event.diffStat).toEqual({ files: 1, insertions: 2, deletions: 0 });
  });

  test("the core reads a message as large as the page's limit and drops the connection on a larger one", async ({ page, core }) => {
    await core.openApp(page);
    const outcomes = await page.evaluate(async (limit) => {
      // A command whose padding makes the frame exactly `size` bytes long.
      const frame = (size: number) => {
        const bare = JSON.stringify({ id: 1, cmd: "list_projects", args: { pad: "" } });
        return JSON.stringify({ id: 1, cmd: "list_projects", args: { pad: "x".repeat(size - bare.length) } });
      };
      const attempt = (size: number) =>
        new Promise<string>((resolve) => {
          const ws = new WebSocket(`ws://${location.host}/bridge`);
          ws.onopen = () => ws.send(frame(size));
          ws.onmessage = () => {
            ws.close();
            resolve("answered");
          };
          ws.onclose = () => resolve("closed");
        });
      return [await attempt(limit), await attempt(limit + 1)];
    }, MAX_MESSAGE_BYTES);
    expect(outcomes).toEqual(["answered", "closed"]);
  });

  test("a command's error text comes back as the rejection", async ({ page, core }) => {
    await core.openApp(page);
    await expect(bridgeCall(page, "no_such_command")).rejects.toThrow("Command no_such_command not found");
    await expect(bridgeCall(page, "add_project", { path: "/nonexistent/e2e/folder" })).rejects.toThrow(/^cannot access path: /);
  });
});

test.describe("the core's life", () => {
  test("SIGTERM ends the core with status 0 while a page is connected", async ({ page, core }) => {
    await core.openApp(page);
    expect(await bridgeOpens(page)).toBe(true);
    expect(await core.stop()).toEqual({ code: 0, signal: null });
  });

  test("projects survive a restart, on the same origin", async ({ page, core, makeRepo }) => {
    const repo = makeRepo();
    await core.openApp(page);
    await bridgeCall(page, "add_project", { path: repo.path });
    const origin = core.origin;

    expect(await core.restart()).toEqual({ code: 0, signal: null });
    expect(core.origin).toBe(origin);
    await core.openApp(page);
    const workspaces = await bridgeCall<Workspace[]>(page, "list_workspaces");
    expect(workspaces.map((ws) => ws.path)).toContain(repo.path);
  });
});

/**
 * The core's tool probe. Each "--version" run has a time limit of a few seconds, and opencode takes
 * a second to start on an idle machine: on a loaded one its version may be given up on, and the
 * tool is then found with no version. Such a probe is made again, twice at the most.
 */
async function probe(page: import("@playwright/test").Page): Promise<EnvReport> {
  for (let tries = 1; ; tries++) {
    const report = await bridgeCall<EnvReport>(page, "probe_environment");
    if (!(report.opencode.found && report.opencode.version === null) || tries === 3) return report;
  }
}

test.describe("the agent on the core's PATH", () => {
  test("by default the probe finds the pinned opencode", async ({ page, core }) => {
    await core.openApp(page);
    const pinned = JSON.parse(readFileSync(new URL("../../tests/agent/package.json", import.meta.url), "utf8")).dependencies["opencode-ai"];
    const report = await probe(page);
    expect(report.opencode).toEqual({ found: true, path: OPENCODE_BIN, version: pinned, testedVersion: pinned, outdated: false });
    expect(report.git.found).toBe(true);
  });

  test.describe("without opencode", () => {
    test.use({ opencode: false });

    test("the probe finds none until one is linked into binDir", async ({ page, core }) => {
      await core.openApp(page);
      const before = await bridgeCall<EnvReport>(page, "probe_environment");
      const pinned = JSON.parse(readFileSync(new URL("../../tests/agent/package.json", import.meta.url), "utf8")).dependencies["opencode-ai"];
      expect(before.opencode).toEqual({ found: false, path: null, version: null, testedVersion: pinned, outdated: false });
      expect(before.git.found).toBe(true);

      const linked = join(core.binDir, "opencode");
      symlinkSync(OPENCODE_BIN, linked);
      const after = await probe(page);
      expect(after.opencode.found).toBe(true);
      expect(after.opencode.path).toBe(linked);
      expect(after.opencode.version).toMatch(/^\d+\.\d+\.\d+/);
    });
  });
});
