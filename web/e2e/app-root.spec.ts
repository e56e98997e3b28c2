// The application's frame against the real core: first paint, the gate on the
// agent tool, shortcuts, page views, links, the folder picker and the
// workspace status that every screen reads.
import { chmodSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { OPENCODE_BIN, bridgeCall, expect, test, prepare } from "./fixtures";
import { PageSocket } from "./page-socket";

type Page = import("@playwright/test").Page;
type ProjectView = { id: string; name: string; workspaces: { id: string }[] };

const sidebar = (page: Page) => page.getByRole("navigation", { name: "Sidebar" });

test.describe("first paint", () => {
  for (const [stored, dark, background] of [
    [null, true, "rgb(10, 12, 16)"],
    ["github-light", false, "rgb(255, 255, 255)"],
    ["solarized-light", false, "rgb(253, 246, 227)"],
    ["tokyo-night", true, "rgb(26, 27, 38)"],
    ["no-such-theme", true, "rgb(13, 14, 17)"],
  ] as const) {
    test(`stored theme ${stored ?? "(none)"} paints before the bundle runs`, async ({ page, core }) => {
      if (stored) await page.addInitScript((id) => localStorage.setItem("grovekeep.theme", id), stored);
      // Without the bundle only the inline script can have coloured the page.
      await page.route(/\/assets\/.*\.js$/, (route) => route.abort());
      await core.openApp(page);
      const root = await page.evaluate(() => ({
        dark: document.documentElement.classList.contains("dark"),
        background: document.documentElement.style.backgroundColor,
      }));
      expect(root).toEqual({ dark, background });
    });
  }

  test("the theme store takes over and leaves an unknown stored id as it was", async ({ page, core }) => {
    await page.addInitScript(() => localStorage.setItem("grovekeep.theme", "no-such-theme"));
    await core.openApp(page);
    await expect(sidebar(page)).toBeVisible();
    await expect(page.locator("html")).toHaveAttribute("data-theme", "github-copilot-dark");
    await expect(page.locator("html")).toHaveClass(/\bdark\b/);
    expect(await page.evaluate(() => localStorage.getItem("grovekeep.theme"))).toBe("no-such-theme");
  });
});

test.describe("without opencode", () => {
  test.use({ opencode: false });

  test("Welcome holds the app until Re-check finds opencode; Ctrl+N registers a project meanwhile", async ({
    page,
    core,
    makeRepo,
  }) => {
    const repo = makeRepo();
    const socket = await PageSocket.attach(page);
    socket.answer("shell:pick_folder", () => ({ ok: repo.path }));
    await core.openApp(page);

    await expect(page.getByRole("heading", { name: "Welcome to Grovekeep" })).toBeVisible();
    await expect(page.locator('[data-tool="opencode"]')).toContainText("Not found on PATH. Install with:");
    await expect(page.locator('[data-tool="git"][data-found="true"]')).toBeVisible();
    await expect(sidebar(page)).toHaveCount(0);

    await page.keyboard.press("Control+n");
    await expect.poll(() => socket.calls("add_project").length).toBe(1);
    expect(socket.calls("shell:pick_folder")).toEqual([{ title: "Select a git repository" }]);

    symlinkSync(OPENCODE_BIN, join(core.binDir, "opencode"));
    await page.getByRole("button", { name: "Re-check" }).click();
    await expect(sidebar(page)).toBeVisible();
    await expect(sidebar(page).getByRole("region", { name: "repo" })).toBeVisible();
  });
});

test.describe("the frame", () => {
  test("shortcuts: Ctrl+B, Ctrl+comma and Ctrl+Alt+I act; Ctrl+I alone does nothing", async ({ page, core }) => {
    const socket = await PageSocket.attach(page);
    await core.openApp(page);
    await expect(sidebar(page)).toBeVisible();

    await page.keyboard.press("Control+b");
    await expect(page.getByRole("button", { name: "Show sidebar" })).toBeVisible();
    await expect(sidebar(page)).toBeHidden();
    await page.keyboard.press("Control+b");
    await expect(sidebar(page)).toBeVisible();
    await expect(page.getByRole("button", { name: "Show sidebar" })).toHaveCount(0);

    await page.keyboard.press("Control+i");
    await page.keyboard.press("Control+Alt+i");
    await expect.poll(() => socket.calls("open_devtools").length).toBe(1);

    await page.keyboard.press("Control+,");
    await expect(page.getByRole("dialog", { name: "Settings" })).toBeVisible();
    await expect(page.getByRole("tab", { name: "General", selected: true })).toBeVisible();
  });

  test("page views follow the route, never naming the workspace", async ({ page, core, makeRepo }) => {
    const repo = makeRepo();
    await prepare(page, core, (helper) => bridgeCall(helper, "add_project", { path: repo.path }));
    const socket = await PageSocket.attach(page);
    await page.goto(core.origin + "/");
    const bar = sidebar(page);
    await expect(bar.getByRole("region", { name: "repo" })).toBeVisible();

    await bar.getByRole("button", { name: "Search" }).click();
    await bar.getByRole("region", { name: "repo" }).getByRole("button", { name: "main" }).click();
    await expect(page.getByRole("heading", { name: "repo / main" })).toBeVisible();
    await page.keyboard.press("Control+,");
    await page.getByRole("tab", { name: "Themes" }).click();
    await page.keyboard.press("Escape");
    await expect(page.getByRole("dialog", { name: "Settings" })).toHaveCount(0);
    await bar.getByRole("button", { name: "Home" }).click();

    await expect
      .poll(() => socket.calls("telemetry_pageview").map((a) => a.url))
      .toEqual(["/home", "/search", "/session", "/settings/general", "/settings/themes", "/session", "/home"]);
  });

  test("set_active_workspace follows the session on screen, not Settings", async ({ page, core, makeRepo }) => {
    const repo = makeRepo();
    const { project, worktree } = await prepare(page, core, async (helper) => {
      const project = await bridgeCall<ProjectView>(helper, "add_project", { path: repo.path });
      const worktree = await bridgeCall<{ id: string; branch: string }>(helper, "create_workspace", {
        projectId: project.id,
        base: null,
        initPrompt: null,
      });
      return { project, worktree };
    });
    const socket = await PageSocket.attach(page);
    await page.goto(core.origin + "/");
    const group = sidebar(page).getByRole("region", { name: "repo" });
    await group.getByRole("button", { name: "main" }).click();
    await group.getByRole("button", { name: worktree.branch }).click();
    await page.keyboard.press("Control+,");
    await page.keyboard.press("Escape");
    await sidebar(page).getByRole("button", { name: "Search" }).click();

    await expect
      .poll(() => socket.calls("set_active_workspace").map((a) => a.workspaceId))
      .toEqual([null, project.workspaces[0].id, worktree.id, null]);
  });

  test("workspace:git that arrives before the snapshot's answer wins over it", async ({ page, core, makeRepo }) => {
    const repo = makeRepo();
    await prepare(page, core, (helper) => bridgeCall(helper, "add_project", { path: repo.path }));
    repo.write("README.md", "changed\n");

    const socket = await PageSocket.attach(page);
    const release = socket.hold("get_sidebar_snapshot");
    await page.goto(core.origin + "/");
    await socket.until(() => socket.calls("get_sidebar_snapshot").length === 1);
    repo.write("README.md", "changed\nand\nchanged\nagain\n");
    await socket.until(() =>
      socket.received.some(
        (m) => m.event === "workspace:git" && (m.payload as { diffStat: { insertions: number } }).diffStat.insertions === 4,
      ),
    );
    release();
    const snapshot = socket.sent.find((m) => m.cmd === "get_sidebar_snapshot")!;
    await socket.until(() => socket.received.some((m) => m.id === snapshot.id));
    const row = sidebar(page).getByRole("button", { name: "main" });
    await expect(row.getByTestId("diff-stat")).toHaveText("+4 −1");
    await page.waitForTimeout(300);
    await expect(row.getByTestId("diff-stat")).toHaveText("+4 −1");
  });

  test("a cancelled folder picker shows no notice; a failing one says so", async ({ page, core }) => {
    const socket = await PageSocket.attach(page);
    let cancel = true;
    socket.answer("shell:pick_folder", () => (cancel ? { ok: null } : undefined));
    await core.openApp(page);
    await expect(sidebar(page)).toBeVisible();

    await page.keyboard.press("Control+n");
    await expect.poll(() => socket.calls("shell:pick_folder").length).toBe(1);
    await page.waitForTimeout(300);
    await expect(page.locator(".cn-toast")).toHaveCount(0);
    expect(socket.calls("add_project")).toEqual([]);

    // The headless core has no window to show a picker in: its refusal is the notice's text.
    cancel = false;
    await page.keyboard.press("Control+n");
    const toast = page.locator(".cn-toast");
    await expect(toast).toContainText("Could not add project");
    await expect(toast).toContainText("not available in headless mode");
  });
});

test.describe("links", () => {
  test("a plain https click goes to the opener, a modified one does not, a relative one stays", async ({
    page,
    core,
  }) => {
    // The desktop's opener, standing in for a browser: it notes what it was asked to open.
    const opened = join(core.root, "opened.txt");
    const opener = join(core.binDir, "xdg-open");
    writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$*" >> '${opened}'\n`);
    chmodSync(opener, 0o755);
    writeFileSync(opened, "");

    const socket = await PageSocket.attach(page);
    await core.openApp(page);
    await expect(sidebar(page)).toBeVisible();
    await page.evaluate(() => {
      const add = (href: string, text: string) => {
        const a = document.createElement("a");
        a.href = href;
        a.textContent = text;
        a.style.cssText = "position:fixed;z-index:99;left:400px;display:block";
        a.style.top = `${100 + document.querySelectorAll("a[data-probe]").length * 30}px`;
        a.dataset.probe = "";
        document.body.append(a);
      };
      add("https://example.com/docs", "web link");
      add("settings/general", "relative link");
      (window as unknown as { __stillHere: boolean }).__stillHere = true;
    });

    await page.getByRole("link", { name: "web link" }).click();
    await expect.poll(() => readFileSync(opened, "utf8")).toBe("https://example.com/docs\n");
    expect(socket.calls("shell:open_link")).toEqual([{ url: "https://example.com/docs" }]);

    const popup = page.context().waitForEvent("page", { timeout: 5000 }).catch(() => null);
    await page.getByRole("link", { name: "web link" }).click({ modifiers: ["Control"] });
    await (await popup)?.close();
    expect(socket.calls("shell:open_link")).toHaveLength(1);

    const url = page.url();
    await page.getByRole("link", { name: "relative link" }).click();
    await page.waitForTimeout(300);
    expect(page.url()).toBe(url);
    expect(await page.evaluate(() => (window as unknown as { __stillHere?: boolean }).__stillHere)).toBe(true);
    expect(socket.calls("shell:open_link")).toHaveLength(1);
  });
});
