// What a person can reach and read in the window, against the real core, real git and the real
// agent: a lasting notice keeps off the composer's Send and Stop at every window size, a notice
// sets its title apart, breaks a long path at its separators and shows code as code, older
// messages load without moving the entry being read, the updater's switch says why a build
// without a release host checks nothing, and every Tab stop of Home and a session focuses
// something a person can use.
import { join } from "node:path";

import type { Page } from "@playwright/test";

import { cutShort } from "./damaged-file";
import { bridgeCall, expect, prepare, sendPrompt, test, worktree, type AppCore, type Workspace } from "./fixtures";
import { NEWEST_TURN, seedLongChat, WINDOW_SIZES } from "./long-chat";
import { PageSocket } from "./page-socket";
import { composerRoom, markTopEntry, noticeShape, settledEnd, tabStop, type TabStop } from "./shown-measures";

const TRANSCRIPT = '[role="log"][aria-label="Conversation"]';
const DAMAGED = "registry.json was damaged";
const sidebar = (page: Page) => page.getByRole("navigation", { name: "Sidebar" });
const transcript = (page: Page) => page.getByRole("log", { name: "Conversation" });
const composer = (page: Page) => page.getByRole("combobox", { name: "Ask the agent…" });
const notice = (page: Page, title: string) => page.locator(".cn-toast").filter({ hasText: title });

async function openSession(page: Page, ws: Workspace) {
  await sidebar(page).getByRole("button", { name: ws.branch }).click();
  await expect(page.getByRole("heading", { name: new RegExp(`${ws.branch}$`) })).toBeVisible();
}

/** A worktree, then a start that finds registry.json cut short: its lasting notice names the file kept. */
async function withLastingNotice(page: Page, core: AppCore, repoPath: string) {
  const ws = await worktree(page, core, repoPath);
  expect(await core.stop()).toEqual({ code: 0, signal: null });
  cutShort(join(core.dataDir, "registry.json"));
  await core.start();
  await core.openApp(page);
  await expect(notice(page, DAMAGED)).toBeVisible();
  return ws;
}

test("a lasting notice covers neither the composer nor its Send and Stop, at every window size", async ({
  page,
  core,
  makeRepo,
}) => {
  test.setTimeout(150_000);
  const ws = await withLastingNotice(page, core, makeRepo().path);
  await openSession(page, ws);
  await composer(page).fill("a draft");
  for (const [width, height] of WINDOW_SIZES) {
    await page.setViewportSize({ width, height });
    const where = `${width}x${height}, Send`;
    await expect.poll(() => page.evaluate(composerRoom, ["Send"]), where).toEqual({ controls: { Send: true }, notices: 1, covering: [] });
    await page.screenshot({ path: test.info().outputPath(`send-${width}x${height}.png`) });
  }

  // A turn waiting on the person: Stop is what ends it.
  await composer(page).fill("");
  await sendPrompt(page, ws.id, "RUN: sleep 4; echo slept");
  await expect(transcript(page).getByRole("group", { name: /sleep 4/ })).toBeVisible({ timeout: 90_000 });
  for (const [width, height] of WINDOW_SIZES) {
    await page.setViewportSize({ width, height });
    const where = `${width}x${height}, Stop`;
    await expect.poll(() => page.evaluate(composerRoom, ["Stop"]), where).toEqual({ controls: { Stop: true }, notices: 1, covering: [] });
    await page.screenshot({ path: test.info().outputPath(`stop-${width}x${height}.png`) });
  }
  // The notice's place follows the composer away once it is closed: Stop is as it was.
  await notice(page, DAMAGED).getByRole("button", { name: "Close toast" }).click();
  await expect.poll(() => page.evaluate(composerRoom, ["Stop"])).toEqual({ controls: { Stop: true }, notices: 0, covering: [] });
  await page.getByRole("button", { name: "Stop" }).click();
  await expect(page.getByRole("button", { name: "Stop" })).toHaveCount(0, { timeout: 30_000 });
});

test("a notice sets its title apart, breaks a long path at its separators and shows code as code", async ({
  page,
  core,
  makeRepo,
}) => {
  const ws = await withLastingNotice(page, core, makeRepo().path);
  await page.setViewportSize({ width: 1280, height: 820 });
  const file = join(core.dataDir, "registry.json");
  await expect
    .poll(() => page.evaluate(noticeShape, DAMAGED))
    .toMatchObject({ title: expect.stringContaining(DAMAGED), text: expect.stringContaining(`${file} could not be read (`), cutWords: [] });
  const damaged = (await page.evaluate(noticeShape, DAMAGED))!;
  expect(damaged.titleWeight).toBeGreaterThanOrEqual(600);
  expect(damaged.descriptionWeight).toBeLessThan(damaged.titleWeight);
  // The path is longer than a line of the notice: it did break, at a separator.
  expect(damaged.separatorBreaks).toBeGreaterThan(0);
  await page.screenshot({ path: test.info().outputPath("long-path.png") });
  await notice(page, DAMAGED).getByRole("button", { name: "Close toast" }).click();

  // No editor on the core's PATH: what was looked for, and where, as code.
  const row = sidebar(page).getByRole("listitem").filter({ hasText: ws.branch });
  await row.hover();
  await row.getByRole("button", { name: "Session actions" }).click();
  await page.getByRole("menuitem", { name: "Open in IDE" }).click();
  const failed = notice(page, "Could not open");
  await failed.hover(); // a notice under the pointer keeps its time
  const shape = (await page.evaluate(noticeShape, "Could not open"))!;
  expect(shape).toMatchObject({
    title: "Could not open",
    text: "Could not open Visual Studio Code: code was not found on PATH: No such file or directory (os error 2)",
    code: ["code"],
    cutWords: [],
  });
  await page.screenshot({ path: test.info().outputPath("code-notice.png") });
});

test("after Load earlier messages the entry at the top of the view stays where it was", async ({ page, core, makeRepo }) => {
  test.setTimeout(90_000);
  const ws = await worktree(page, core, makeRepo().path);
  await core.stop();
  seedLongChat(core.dataDir, ws.id);
  await core.start();
  await prepare(page, core, async () => {});
  await page.setViewportSize({ width: 1280, height: 820 });
  await page.goto(core.origin + "/");
  await openSession(page, ws);
  await expect(transcript(page).getByText(NEWEST_TURN)).toBeAttached();
  const more = transcript(page).getByRole("button", { name: "Load earlier messages" });
  // Up to the button as a person scrolls there, a page at a time.
  await transcript(page).hover();
  await expect
    .poll(async () => {
      await page.mouse.wheel(0, -3000);
      return transcript(page).evaluate((el) => el.scrollTop);
    })
    .toBe(0);
  await expect(more).toBeInViewport();
  const before = await page.evaluate(markTopEntry, TRANSCRIPT);
  await more.click();
  // The seeded chat holds 60 entries: the second page is its last.
  await expect(more).toHaveCount(0);
  const after = await page.evaluate(settledEnd, TRANSCRIPT);
  expect(after.rows).toBe(60);
  expect(Math.abs(after.marked! - before), `the top entry moved from ${before} to ${after.marked!}`).toBeLessThanOrEqual(3);
  await page.screenshot({ path: test.info().outputPath("after-load-earlier.png") });
  // The person scrolling is theirs again: up goes up.
  const top = await transcript(page).evaluate((el) => el.scrollTop);
  await page.mouse.wheel(0, -400);
  await expect.poll(() => transcript(page).evaluate((el) => el.scrollTop)).toBeLessThan(top);
});

test.describe("a build without a release host", () => {
  test("shows the updater's switch off and disabled with why, and checks nothing", async ({ page, core }) => {
    await page.addInitScript(() => localStorage.setItem("grovekeep.prefs", JSON.stringify({ autoCheckUpdates: true })));
    const socket = await PageSocket.attach(page);
    await core.openApp(page);
    await expect(sidebar(page)).toBeVisible();
    await page.keyboard.press("Control+,");
    const settings = page.getByRole("dialog", { name: "Settings", exact: true });
    const toggle = settings.getByRole("switch", { name: "Automatically check for updates" });
    await expect(toggle).toBeDisabled();
    await expect(toggle).not.toBeChecked();
    await expect(toggle).toHaveAccessibleDescription("This build has no release host");
    await expect(settings.getByText("Checks the release feed on launch and every few hours.")).toHaveCount(0);
    await page.screenshot({ path: test.info().outputPath("no-release-host.png") });
    expect(socket.calls("shell:updates_blocked")).toHaveLength(1);
    expect(socket.calls("shell:check_update")).toEqual([]);
  });
});

/** Presses Tab until the focus comes back to the first stop it made, answering every stop on the way. */
async function tabRound(page: Page, limit = 80): Promise<TabStop[]> {
  await page.keyboard.press("Tab");
  const start = await page.evaluateHandle(() => document.activeElement);
  const stops: TabStop[] = [await page.evaluate(tabStop, null)];
  for (let i = 0; i < limit; i++) {
    await page.keyboard.press("Tab");
    // A control shown on focus (a row's actions) is drawn once the focus has reached it.
    await expect.poll(() => page.evaluate(tabStop, null).then((s) => s.shown || !s.focused)).toBe(true);
    stops.push(await page.evaluate(tabStop, null));
    if (await page.evaluate((s) => document.activeElement === s, start)) return stops;
  }
  throw new Error(`Tab did not come round in ${limit} stops: ${stops.map((s) => s.name).join(" | ")}`);
}

test("every Tab stop of Home and of a session focuses something to use, and none is disabled", async ({ page, core, makeRepo }) => {
  test.setTimeout(120_000);
  const ws = await worktree(page, core, makeRepo().path);
  await page.setViewportSize({ width: 1280, height: 820 });
  await page.goto(core.origin + "/");
  await expect(sidebar(page).getByRole("button", { name: ws.branch })).toBeVisible();

  const empty = (stops: TabStop[]) => stops.filter((s) => !s.focused || !s.shown || s.disabled).map((s) => s.name);
  const home = await tabRound(page);
  expect(empty(home)).toEqual([]);
  expect(home.map((s) => s.name)).toEqual(expect.arrayContaining(["Home", "Search", "Settings"]));
  expect(home.map((s) => s.name)).not.toEqual(expect.arrayContaining([expect.stringMatching(/^(My work|Automations)/)]));
  // Back the other way, round the same stops.
  await page.keyboard.press("Shift+Tab");
  expect((await page.evaluate(tabStop, null)).name).toBe(home.at(-2)!.name);

  await openSession(page, ws);
  await sendPrompt(page, ws.id, "hello");
  await expect(transcript(page).getByText("Hello from the scripted model.")).toBeVisible({ timeout: 90_000 });
  await composer(page).fill("a draft");
  const session = await tabRound(page);
  expect(empty(session)).toEqual([]);
  expect(session.map((s) => s.name)).toEqual(expect.arrayContaining(["Toggle changes", "Ask the agent…", "Send", "Home"]));
  // A row's name is read in parts, its branch apart from its title and its status.
  await bridgeCall(page, "rename_workspace", { workspaceId: ws.id, name: "Hello there" });
  await page.reload();
  const row = sidebar(page).getByRole("button", { name: ws.branch });
  // (Chromium puts a space between the row's parts, WebKit none: the pause is what separates them.)
  await expect(row).toHaveAccessibleName(new RegExp(`(^|,)\\s*${ws.branch}\\s*,\\s*(.+,\\s*)?Hello there$`));
});
