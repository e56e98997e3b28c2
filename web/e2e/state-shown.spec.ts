// What the window shows must be what is so, against the real core, real git and the real agent on
// the scripted model: an agent that waits for the person says so in its row, a long chat opens at
// its end however tall its entries, a turn the app was stopped in spins no more after the next
// start, every notice can be read in every theme under either system colour scheme, and what is
// typed right after a session opens goes into its composer.
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import type { Page } from "@playwright/test";

import { THEMES } from "../src/lib/themes";
import { type AppCore, bridgeCall, expect, prepare, sendPrompt, test, worktree, type Workspace } from "./fixtures";
import { NEWEST_TURN, seedLongChat, WINDOW_SIZES } from "./long-chat";
import { closeColourStrays, noticeContrasts, RAISED_PARTS, settledEnd, showTheme, unreadable } from "./shown-measures";

type Project = { id: string; workspaces: Workspace[] };

const TRANSCRIPT = '[role="log"][aria-label="Conversation"]';
const transcript = (page: Page) => page.getByRole("log", { name: "Conversation" });
const sidebar = (page: Page) => page.getByRole("navigation", { name: "Sidebar" });
const rowOf = (page: Page, ws: Workspace) => sidebar(page).getByRole("button", { name: ws.branch });
const composer = (page: Page) => page.getByRole("combobox", { name: "Ask the agent…" });

async function openSession(page: Page, ws: Workspace) {
  await rowOf(page, ws).click();
  await expect(page.getByRole("heading", { name: new RegExp(`${ws.branch}$`) })).toBeVisible();
}

/** A worktree's session open, its turn waiting on the person to allow `sleep 4`. */
async function waitingOnPermission(page: Page, core: AppCore, repoPath: string) {
  const ws = await worktree(page, core, repoPath);
  await page.goto(core.origin + "/");
  await openSession(page, ws);
  await sendPrompt(page, ws.id, "RUN: sleep 4; echo slept");
  const card = transcript(page).getByRole("group", { name: /sleep 4/ });
  // The first turn starts the agent, which takes a while on a busy machine.
  await expect(card).toBeVisible({ timeout: 90_000 });
  return { ws, card };
}

test.describe("a workspace whose agent asks for permission", () => {
  test("reads Waiting for you while the card waits, also from Home, and Working… again once answered", async ({
    page,
    core,
    makeRepo,
  }) => {
    test.setTimeout(120_000);
    const { ws, card } = await waitingOnPermission(page, core, makeRepo().path);
    const row = rowOf(page, ws);
    for (const where of ["in the session", "on Home"]) {
      if (where === "on Home") await sidebar(page).getByRole("button", { name: "Home" }).click();
      await expect(row.getByRole("img", { name: "Waiting for you" }), where).toBeVisible();
      await expect(row, where).toContainText("Waiting for you");
      await expect(row.getByRole("img", { name: "Working" }), where).toHaveCount(0);
      await expect(row, where).not.toContainText("Working…");
    }

    await openSession(page, ws);
    await card.getByRole("button", { name: "Allow once" }).click();
    // The command sleeps four seconds: the agent works on without the person meanwhile.
    await expect(row.getByRole("img", { name: "Working" })).toBeVisible();
    await expect(row).toContainText("Working…");
    await expect(row).not.toContainText("Waiting for you");
    await expect(transcript(page).getByText("The command has finished.")).toBeVisible({ timeout: 30_000 });
    await expect(row).not.toContainText("Working…");
  });
});

test.describe("a long chat", () => {
  test("opens with its last line in view in every window size, each time it is opened and after a restart", async ({
    page,
    core,
    makeRepo,
  }) => {
    test.setTimeout(120_000);
    const ws = await worktree(page, core, makeRepo().path);
    await core.stop();
    seedLongChat(core.dataDir, ws.id);
    for (const start of ["first start", "restart"]) {
      if (start === "restart") await core.stop();
      await core.start();
      await prepare(page, core, async () => {});
      for (const [width, height] of WINDOW_SIZES) {
        await page.setViewportSize({ width, height });
        await page.goto(core.origin + "/");
        for (const time of ["opened", "opened again"]) {
          const what = `${start}, ${width}x${height}, ${time}`;
          if (time === "opened again") await sidebar(page).getByRole("button", { name: "Home" }).click();
          await openSession(page, ws);
          const log = transcript(page);
          await expect(log.getByText(NEWEST_TURN), what).toBeAttached();
          const end = await page.evaluate(settledEnd, TRANSCRIPT);
          expect([end.rows, end.views > 5], what).toEqual([50, true]);
          expect(end.gap, what).toBeLessThanOrEqual(2);
          expect(end.lastLineShown, what).toBe(true);
        }
      }
    }

    // The person scrolling up is what unsticks the list: a change of the view's size then leaves
    // it where the person put it.
    const log = transcript(page);
    const box = (await log.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.wheel(0, -1500);
    await expect.poll(() => log.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight)).toBeGreaterThan(1000);
    await page.setViewportSize({ width: 1000, height: 700 });
    expect((await page.evaluate(settledEnd, TRANSCRIPT)).gap).toBeGreaterThan(1000);
  });
});

test.describe("a turn the app was stopped in", () => {
  test("ends at the next start with the quit as its reason, and no row of it spins", async ({ page, core, makeRepo }) => {
    test.setTimeout(150_000);
    const { ws, card } = await waitingOnPermission(page, core, makeRepo().path);
    const log = transcript(page);
    // The tool's row spins while the turn waits: what the stop must not leave behind.
    await expect(log.locator(".animate-spin").first()).toBeVisible();

    await core.stop();
    await core.start();
    await prepare(page, core, async () => {});
    await page.goto(core.origin + "/");
    await openSession(page, ws);
    // The stop is a quit: the turn says so rather than reading as an error.
    await expect(log.getByText("Grovekeep was closed while this turn ran.")).toBeVisible();
    const tool = log.getByRole("button", { name: /^Ran sleep 4; echo slept/ });
    await expect(tool).toBeVisible();
    await expect(tool).toContainText("failed");
    await expect(log.locator(".animate-spin")).toHaveCount(0);
    await expect(card).toHaveCount(0);
  });
});

test.describe("every notice", () => {
  test("can be read in every theme under a light and a dark system scheme", async ({ page, core, makeRepo }) => {
    test.setTimeout(150_000);
    const repo = makeRepo();
    const ws = await worktree(page, core, repo.path);
    writeFileSync(join(ws.path, "notes.txt"), "uncommitted\n");
    // A notice that stays until closed, with its close button: the start after a damaged
    // registry.json says what it kept.
    expect(await core.stop()).toEqual({ code: 0, signal: null });
    const registry = join(core.dataDir, "registry.json");
    writeFileSync(registry, readFileSync(registry, "utf8").slice(0, 10));
    await core.start();
    await core.openApp(page);
    const notices = page.locator(".cn-toast");
    const lasting = notices.filter({ hasText: "registry.json was damaged" });
    await expect(lasting).toBeVisible();
    await expect(rowOf(page, ws)).toBeVisible();

    // An error notice with a description: the headless core has no window for a folder picker.
    await sidebar(page).getByRole("button", { name: "New session", exact: true }).click();
    await page.getByRole("menuitem", { name: "Local folder or repository…" }).click();
    // And one with an action: git keeps a worktree that holds changes.
    await sidebar(page).getByRole("listitem").filter({ hasText: ws.branch }).hover();
    await sidebar(page).getByRole("listitem").filter({ hasText: ws.branch }).getByRole("button", { name: "Session actions" }).click();
    await page.getByRole("menuitem", { name: "Delete session" }).click();
    await expect(notices.filter({ hasText: "Could not add project" })).toBeVisible();
    const kept = notices.filter({ hasText: "Workspace has uncommitted changes" });
    await expect(kept.getByRole("button", { name: "Delete anyway" })).toBeVisible();
    const close = lasting.getByRole("button", { name: "Close toast" });

    // Under the pointer the notices stay until every theme has been looked at; it rests on one
    // notice, then on the close button, whose colours change under it.
    const pointings: [string, () => Promise<void>, boolean][] = [
      ["close button at rest", () => kept.hover(), false],
      ["close button hovered", () => close.hover(), true],
    ];
    const failures: string[] = [];
    for (const scheme of ["light", "dark"] as const) {
      await page.emulateMedia({ colorScheme: scheme });
      await expect(page.locator("[data-sonner-toaster]")).toHaveAttribute("data-sonner-theme", scheme);
      for (const [pointing, point, hovered] of pointings) {
        await point();
        for (const theme of THEMES) {
          const where = `${scheme} scheme, ${theme.id}, ${pointing}`;
          await page.evaluate(showTheme, { id: theme.id, dark: theme.group === "Dark" });
          if (hovered && (theme.id === "github-copilot-dark" || theme.id === "light")) {
            await page.screenshot({ path: test.info().outputPath(`notices-${scheme}-scheme-${theme.id}.png`) });
          }
          const measured = await page.evaluate(noticeContrasts, null);
          expect(measured.map((m) => m.part.replace(/^.*: /, "")).sort(), where).toEqual(RAISED_PARTS);
          failures.push(...unreadable(measured, where));
          failures.push(...(await page.evaluate(closeColourStrays, hovered)).map((s) => `${where}, ${s}`));
        }
      }
    }
    expect(failures).toEqual([]);
  });
});

test.describe("typing right after a session opens", () => {
  test("lands in its composer, from the New session menu, a project's + and Home", async ({ page, core, makeRepo }) => {
    test.setTimeout(90_000);
    const repo = makeRepo();
    await prepare(page, core, (h) => bridgeCall<Project>(h, "add_project", { path: repo.path }));
    await page.goto(core.origin + "/");
    // Home is drawn with its box ready for the first words.
    const home = page.getByRole("textbox", { name: "Describe a task to start in repo…" });
    await expect(home).toBeFocused();
    await page.keyboard.type("a first thought");
    await expect(home).toHaveValue("a first thought");

    const starts: [string, () => Promise<void>][] = [
      [
        "Start session in repo",
        async () => {
          await sidebar(page).getByRole("button", { name: "New session", exact: true }).click();
          await page.getByRole("menuitem", { name: "repo", exact: true }).click();
        },
      ],
      [
        "the project's +",
        async () => {
          const group = sidebar(page).getByRole("region", { name: "repo", exact: true });
          await group.hover();
          await group.getByRole("button", { name: "New session in repo" }).click();
        },
      ],
    ];
    const headings = page.getByRole("heading", { name: /^repo \/ / });
    for (const [how, start] of starts) {
      const before = (await headings.count()) > 0 ? await headings.textContent() : null;
      await start();
      await expect(headings).toBeVisible();
      await expect(headings).not.toHaveText(before ?? "");
      await page.keyboard.type(`typed after ${how}`);
      await expect(composer(page), how).toHaveValue(`typed after ${how}`);
    }
  });
});
