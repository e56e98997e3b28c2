// The page through faults of its connection to the real core, with the real opencode on the
// scripted model: a lost socket, a message larger than the core reads, a reload mid-draft.
import { writeFileSync } from "node:fs";
import { join } from "node:path";

import { bridgeCall, expect, prepare, test } from "./fixtures";
import { PageSocket } from "./page-socket";
import { SocketCutter } from "./socket-cutter";

type Page = import("@playwright/test").Page;
type Workspace = { id: string; branch: string; path: string };

const ANSWER = "Hello from the scripted model.";
// The agent starts with the first message of a session; on a loaded machine that takes a while.
const AGENT = { timeout: 45_000 };
test.describe.configure({ timeout: 120_000 });

const sidebar = (page: Page) => page.getByRole("navigation", { name: "Sidebar" });
const composer = (page: Page) => page.getByRole("combobox", { name: "Ask the agent…" });
const transcript = (page: Page) => page.getByRole("log", { name: "Conversation" });
const notice = (page: Page) => page.getByText("Reconnecting to Grovekeep…");

async function worktree(page: Page, core: { openApp(p: Page): Promise<unknown> }, path: string) {
  return prepare(page, core, async (h) => {
    const project = await bridgeCall<{ id: string }>(h, "add_project", { path });
    return bridgeCall<Workspace>(h, "create_workspace", { projectId: project.id, base: null, initPrompt: null });
  });
}

async function openSession(page: Page, ws: Workspace) {
  await sidebar(page).getByRole("button", { name: ws.branch }).click();
  await expect(composer(page)).toBeVisible();
}

test("after the connection is lost the page hears the core again, without a reload", async ({ page, core, makeRepo }) => {
  const repo = makeRepo();
  const ws = await worktree(page, core, repo.path);
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.addInitScript(() => localStorage.setItem("grovekeep.prefs", JSON.stringify({ changesPanelOpen: true })));
  const cutter = await SocketCutter.attach(page);
  await page.goto(core.origin + "/");
  await openSession(page, ws);
  await expect(transcript(page).getByText("Send a prompt to begin.")).toBeVisible();

  // Away for a while: the page says so, and a message sent meanwhile waits for the connection.
  await cutter.cut({ refuse: true });
  await expect(notice(page)).toBeVisible();
  await composer(page).fill("hello after the drop");
  await composer(page).press("Enter");
  await page.waitForTimeout(500);
  await cutter.restore();
  await expect(notice(page)).toHaveCount(0, { timeout: 5000 });
  await expect(transcript(page).getByText("hello after the drop")).toBeVisible();
  await expect(transcript(page).getByText(ANSWER)).toBeVisible(AGENT);

  // A short loss shows no notice, and every store follows the core again: the changes panel too.
  await cutter.cut();
  writeFileSync(join(ws.path, "written-after.txt"), "new\n");
  const panel = page.getByRole("complementary", { name: "Changes" });
  await expect(panel.getByRole("list", { name: "Changed files" }).getByRole("button", { name: "written-after.txt" })).toBeVisible();
  // The cut may have come before the turn's end reached the page: the chat learns it from the core
  // again, and only then takes a new message (Enter does nothing while a turn runs).
  await expect(page.getByRole("button", { name: "Stop" })).toHaveCount(0);
  await composer(page).fill("and again");
  await composer(page).press("Enter");
  await expect(transcript(page).getByText(ANSWER)).toHaveCount(2, AGENT);
  await expect(transcript(page).getByText("hello after the drop")).toHaveCount(1);
});

test("a message larger than the core reads is refused with the limit named, and nothing typed or attached is lost", async ({
  page,
  core,
  makeRepo,
}) => {
  const ws = await worktree(page, core, makeRepo().path);
  const socket = await PageSocket.attach(page);
  await page.goto(core.origin + "/");
  await openSession(page, ws);
  // About 17 MB once encoded as a data URL.
  await composer(page).evaluate((box) => {
    const clipboard = new DataTransfer();
    clipboard.items.add(new File([new Uint8Array(13 * 1024 * 1024)], "huge.png", { type: "image/png" }));
    box.dispatchEvent(new ClipboardEvent("paste", { clipboardData: clipboard, bubbles: true, cancelable: true }));
  });
  await expect(page.getByText("huge.png")).toBeVisible();
  await composer(page).fill("look at this");
  await composer(page).press("Enter");
  await expect(page.getByText(/^The message is 1[78](\.\d)? MB; Grovekeep accepts at most 16 MB in one message\.$/)).toBeVisible();
  await expect(composer(page)).toHaveValue("look at this");
  await expect(page.getByText("huge.png")).toBeVisible();
  expect(socket.calls("chat_send")).toEqual([]);
  await expect(notice(page)).toHaveCount(0);
});

test("the draft is kept as typed: a reload with the focus still in the box brings it back", async ({ page, core, makeRepo }) => {
  const ws = await worktree(page, core, makeRepo().path);
  await page.goto(core.origin + "/");
  await openSession(page, ws);
  await composer(page).pressSequentially("half a thought");
  await expect(composer(page)).toBeFocused();
  // Written to the preferences a moment after the last key, with the focus still in the box.
  await expect
    .poll(() => page.evaluate(() => localStorage.getItem("grovekeep.prefs") ?? ""))
    .toContain('"inputText":"half a thought"');
  await page.reload();
  await openSession(page, ws);
  await expect(composer(page)).toHaveValue("half a thought");
  // Typed and reloaded at once: the page's leaving keeps it too.
  await composer(page).press("End");
  await composer(page).pressSequentially(" and more");
  await page.reload();
  await openSession(page, ws);
  await expect(composer(page)).toHaveValue("half a thought and more");
});
