// What a start finds in the stored files reaches the person: after a damaged registry.json the
// projects come back from its copy, and a notice that stays until closed says what was kept.
import { readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { cutShort } from "./damaged-file";
import { type AppCore, bridgeCall, expect, test } from "./fixtures";

type Page = import("@playwright/test").Page;
type Workspace = { id: string; branch: string };

const sidebar = (page: Page) => page.getByRole("navigation", { name: "Sidebar" });

/** What a person's earlier runs left: a project with a worktree, and the core stopped. */
async function workspaceThenStop(page: Page, core: AppCore, repoPath: string): Promise<Workspace> {
  await core.openApp(page);
  const project = await bridgeCall<{ id: string }>(page, "add_project", { path: repoPath });
  const ws = await bridgeCall<Workspace>(page, "create_workspace", { projectId: project.id, base: null, initPrompt: null });
  expect(await core.stop()).toEqual({ code: 0, signal: null });
  return ws;
}

test("a damaged registry.json: the sidebar comes from the copy and a lasting notice says what was kept", async ({
  page,
  core,
  makeRepo,
}) => {
  const ws = await workspaceThenStop(page, core, makeRepo().path);

  const file = join(core.dataDir, "registry.json");
  const whole = cutShort(file);
  await core.start();
  await core.openApp(page);

  const notice = page.locator(".cn-toast").filter({ hasText: "registry.json was damaged" });
  await expect(notice).toBeVisible();
  const kept = readdirSync(core.dataDir).filter((name) => name.startsWith("registry.json.bad-"));
  expect(kept).toHaveLength(1);
  await expect(notice).toContainText(`${file} could not be read (`);
  await expect(notice).toContainText(`It is kept as it was in ${kept[0]}; its copy, registry.json.bak, was loaded in its place.`);
  expect(readFileSync(join(core.dataDir, kept[0]), "utf8")).toBe(whole.slice(0, whole.length / 2));
  // The view is the copy's: the worktree is back in the sidebar.
  await expect(sidebar(page).getByText(ws.branch)).toBeVisible();

  // Past the time an ordinary notice goes by itself, it is still there until it is closed.
  await page.waitForTimeout(6000);
  await expect(notice).toBeVisible();
  await notice.getByRole("button", { name: "Close toast" }).click();
  await expect(notice).toHaveCount(0);
});

test("a chat.db of other bytes: the app starts with a new chat history and a lasting notice names the kept file", async ({
  page,
  core,
  makeRepo,
}) => {
  const ws = await workspaceThenStop(page, core, makeRepo().path);

  // Another program's file where the chats were.
  const file = join(core.dataDir, "chat.db");
  const other = Buffer.from(Array.from({ length: 8192 }, (_, i) => (i * 31 + 7) % 256));
  writeFileSync(file, other);
  await core.start();
  await core.openApp(page);

  const notice = page.locator(".cn-toast").filter({ hasText: "The chat history could not be read" });
  await expect(notice).toBeVisible();
  // The file itself; what the last run left of its journal went along beside it.
  const kept = readdirSync(core.dataDir).filter((name) => /^chat\.db\.bad-\d+$/.test(name));
  expect(kept).toHaveLength(1);
  expect(readFileSync(join(core.dataDir, kept[0])).equals(other)).toBe(true);
  await expect(notice).toContainText(`${file} is not a SQLite database (its first bytes are not SQLite's). The history before this start is in ${kept[0]}`);
  await expect(notice).toContainText("kept as it was; a new chat history was started.");
  // The projects are there, and the workspace's chat opens on the new history.
  await expect(sidebar(page).getByText(ws.branch)).toBeVisible();
  await page.screenshot({ path: test.info().outputPath("chat-db-notice.png") });
});
