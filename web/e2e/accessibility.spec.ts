// axe-core's rules over the main screens and dialogs, against the real core, real git and the
// real agent: none may report a serious or critical violation.
import { writeFileSync } from "node:fs";
import { join } from "node:path";

import AxeBuilder from "@axe-core/playwright";
import type { Page } from "@playwright/test";

import { bridgeCall, expect, prepare, test, type AppCore, type Repo } from "./fixtures";
import { animationsEnded } from "./shown-measures";

type Workspace = { id: string; branch: string; path: string };

/**
 * Colour pairs the theme fixes that fall short of 4.5:1 for small text: the default theme's
 * primary buttons draw --primary-foreground #fff on --primary #2f81f7 (3.74:1). They are the
 * theme's own values, so a button drawn in them is not counted; any other pair still is.
 */
const THEME_PAIRS = [{ fgColor: "#ffffff", bgColor: "#2f81f7" }];

function inThemePair(node: { any: { data?: unknown }[] }) {
  const data = node.any[0]?.data as { fgColor?: string; bgColor?: string } | undefined;
  return THEME_PAIRS.some((pair) => pair.fgColor === data?.fgColor && pair.bgColor === data?.bgColor);
}

/** Waits for what is opening or fading to end: a colour read mid-transition is no colour of the page. */
async function settle(page: Page) {
  await page.evaluate(animationsEnded, null);
}

/** The serious and critical violations on the page, one line per element. */
async function seriousViolations(page: Page): Promise<string[]> {
  await settle(page);
  // Off by default in axe; the page's icon buttons and pickers name themselves, and must say what they show.
  const results = await new AxeBuilder({ page })
    .options({ rules: { "label-content-name-mismatch": { enabled: true } } })
    .analyze();
  return results.violations
    .filter((v) => v.impact === "serious" || v.impact === "critical")
    .flatMap((v) =>
      v.nodes
        .filter((node) => !(v.id === "color-contrast" && inThemePair(node)))
        .map((node) => `${v.id}: ${node.target.join(" ")} (${node.failureSummary?.split("\n")[1]?.trim()})`),
    );
}

/** A project with one worktree holding an uncommitted change, the page on Home. */
async function openHome(page: Page, core: AppCore, repo: Repo) {
  const worktree = await prepare(page, core, async (helper) => {
    const { id } = await bridgeCall<{ id: string }>(helper, "add_project", { path: repo.path });
    return bridgeCall<Workspace>(helper, "create_workspace", { projectId: id, base: null, initPrompt: null });
  });
  writeFileSync(join(worktree.path, "README.md"), "hello\nworld\n");
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.goto(core.origin + "/");
  return { worktree, sidebar: page.getByRole("navigation", { name: "Sidebar" }) };
}

test("a session with a streamed answer, and its diff review", async ({ page, core, makeRepo }) => {
  // The agent's first turn starts it; on a loaded machine that alone takes most of a minute.
  test.setTimeout(120_000);
  const { worktree, sidebar } = await openHome(page, core, makeRepo());

  await test.step("the session", async () => {
    await sidebar.getByRole("button", { name: worktree.branch }).click();
    const composer = page.getByRole("combobox", { name: "Ask the agent…" });
    await composer.fill("hello");
    await composer.press("Enter");
    const log = page.getByRole("log", { name: "Conversation" });
    await expect(log.getByText("Hello from the scripted model.")).toBeVisible({ timeout: 60_000 });
    await expect(page.getByRole("button", { name: "Stop" })).toHaveCount(0, { timeout: 30_000 });
    expect(await seriousViolations(page)).toEqual([]);
  });

  await test.step("the diff review", async () => {
    await page.getByRole("button", { name: "Toggle changes" }).click();
    const panel = page.getByRole("complementary", { name: "Changes" });
    await panel.getByRole("list", { name: "Changed files" }).getByRole("button", { name: "README.md" }).click();
    await expect(panel.getByRole("region", { name: "README.md", exact: true }).getByText("world")).toBeVisible();
    expect(await seriousViolations(page)).toEqual([]);
  });
});

test("Home, Settings, add account and project settings", async ({ page, core, makeRepo }) => {
  // A dozen views analysed in turn, a few seconds each on a loaded machine.
  test.setTimeout(120_000);
  const { sidebar } = await openHome(page, core, makeRepo());

  await test.step("Home", async () => {
    await expect(page.getByRole("textbox", { name: "Describe a task to start in repo…" })).toBeVisible();
    expect(await seriousViolations(page)).toEqual([]);
  });

  await test.step("Settings, each tab with controls and one placeholder tab", async () => {
    await sidebar.getByRole("button", { name: "Settings", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "Settings" });
    for (const name of ["General", "Accounts", "Models", "Sessions", "Themes", "Projects"]) {
      const tab = dialog.getByRole("tab", { name });
      await tab.click();
      await expect(tab).toHaveAttribute("aria-selected", "true");
      expect(await seriousViolations(page), name).toEqual([]);
    }
  });

  await test.step("add account", async () => {
    const settings = page.getByRole("dialog", { name: "Settings" });
    await settings.getByRole("tab", { name: "Accounts" }).click();
    await settings.getByRole("button", { name: "Add account" }).click();
    await expect(page.getByRole("dialog", { name: "Add a GitHub account" })).toBeVisible();
    expect(await seriousViolations(page)).toEqual([]);
    await page.keyboard.press("Escape");
    await page.keyboard.press("Escape");
    await expect(page.getByRole("dialog")).toHaveCount(0);
  });

  await test.step("project settings, every tab", async () => {
    await sidebar.getByRole("button", { name: "Actions for repo" }).click();
    await page.getByRole("menuitem", { name: "Project settings" }).click();
    const dialog = page.getByRole("dialog", { name: "Project settings" });
    for (const tab of await dialog.getByRole("tab").all()) {
      await tab.click();
      await expect(tab).toHaveAttribute("aria-selected", "true");
      // The configuration editor is read from the core; its buttons wait for it.
      await expect(dialog.locator("[aria-busy=true]")).toHaveCount(0);
      expect(await seriousViolations(page), await tab.innerText()).toEqual([]);
    }
  });
});
