// What a start finds in the stored files reaches the person in WebKitGTK too: after a damaged
// registry.json the projects come back from its copy, and a notice that stays until closed says
// what was kept.
import { readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { cutShort } from "../e2e/damaged-file";
import type { AppCore } from "../e2e/fixtures";
import { bridge, expect, named, openApp, shot, SIDEBAR, test, waitText, within, type WebKitPage } from "./fixtures";

type Workspace = { id: string; branch: string };

const NOTICE = "registry.json was damaged";

/** What a person's earlier runs left: a project with a worktree, and the core stopped. */
async function workspaceThenStop(page: WebKitPage, core: AppCore, repoPath: string): Promise<Workspace> {
  await openApp(page, core);
  const project = await bridge<{ id: string }>(page, "add_project", { path: repoPath });
  const ws = await bridge<Workspace>(page, "create_workspace", { projectId: project.id, base: null, initPrompt: null });
  expect(await core.stop()).toEqual({ code: 0, signal: null });
  return ws;
}

/** The text of the notice whose title is `title`, or null while none shows. */
const noticeText = (page: WebKitPage, title: string) =>
  page.evaluate(
    (title) => [...document.querySelectorAll(".cn-toast")].find((e) => e.textContent?.includes(title))?.textContent ?? null,
    title,
  );

test("a damaged registry.json: the sidebar comes from the copy and a lasting notice says what was kept", async ({
  webkit: page,
  core,
  makeRepo,
}) => {
  const ws = await workspaceThenStop(page, core, makeRepo().path);

  const file = join(core.dataDir, "registry.json");
  cutShort(file);
  await core.start();
  await openApp(page, core);

  await waitText(page, ".cn-toast", NOTICE, within(15_000, "the notice"));
  const kept = readdirSync(core.dataDir).filter((name) => name.startsWith("registry.json.bad-"));
  expect(kept).toHaveLength(1);
  const text = await noticeText(page, NOTICE);
  expect(text).toContain(`${file} could not be read (`);
  expect(text).toContain(`It is kept as it was in ${kept[0]}; its copy, registry.json.bak, was loaded in its place.`);
  // The view is the copy's: the worktree is back in the sidebar.
  await waitText(page, SIDEBAR, ws.branch, within(15_000, "the worktree in the sidebar"));
  await shot(page, "registry-notice");

  // Past the time an ordinary notice goes by itself, it is still there until it is closed.
  await new Promise((r) => setTimeout(r, 6000));
  expect(await noticeText(page, NOTICE)).not.toBeNull();
  await page.clickWhere(named, { css: ".cn-toast button", name: "Close toast" }, within(5_000, "the notice's close button"));
  await page.waitFor((title) => ![...document.querySelectorAll(".cn-toast")].some((e) => e.textContent?.includes(title)), NOTICE, within(5_000, "the notice to go"));
});

test("a chat.db of other bytes: the app starts with a new chat history and a lasting notice names the kept file", async ({
  webkit: page,
  core,
  makeRepo,
}) => {
  const ws = await workspaceThenStop(page, core, makeRepo().path);

  // Another program's file where the chats were.
  const file = join(core.dataDir, "chat.db");
  const other = Buffer.from(Array.from({ length: 8192 }, (_, i) => (i * 31 + 7) % 256));
  writeFileSync(file, other);
  await core.start();
  await openApp(page, core);

  const title = "The chat history could not be read";
  await waitText(page, ".cn-toast", title, within(15_000, "the notice"));
  // The file itself; what the last run left of its journal went along beside it.
  const kept = readdirSync(core.dataDir).filter((name) => /^chat\.db\.bad-\d+$/.test(name));
  expect(kept).toHaveLength(1);
  expect(readFileSync(join(core.dataDir, kept[0])).equals(other)).toBe(true);
  const text = await noticeText(page, title);
  expect(text).toContain(`${file} is not a SQLite database (its first bytes are not SQLite's). The history before this start is in ${kept[0]}`);
  expect(text).toContain("kept as it was; a new chat history was started.");
  await waitText(page, SIDEBAR, ws.branch, within(15_000, "the worktree in the sidebar"));
  await shot(page, "chat-db-notice");
});
