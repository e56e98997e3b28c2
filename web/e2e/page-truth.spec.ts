// What the page shows must be what is true, also where the page learns it at an awkward moment:
// the changes of a session open across a reload and a restart, a worktree whose folder was deleted
// behind the core's back, and the permission card of a brand-new session's first turn.
import { rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { type AppCore, bridgeCall, bridgeListen, expect, prepare, test } from "./fixtures";

type Page = import("@playwright/test").Page;
type Workspace = { id: string; branch: string; kind: string; path: string };
type Project = { id: string; name: string; workspaces: Workspace[] };

const transcript = (page: Page) => page.getByRole("log", { name: "Conversation" });
const sidebar = (page: Page) => page.getByRole("navigation", { name: "Sidebar" });
const panel = (page: Page) => page.getByRole("complementary", { name: "Changes" });
const changedFiles = (page: Page) => panel(page).getByRole("list", { name: "Changed files" });

/** A project with one worktree, and the page set to open sessions with the changes panel open. */
async function worktree(page: Page, core: AppCore, repoPath: string): Promise<Workspace> {
  const ws = await prepare(page, core, async (h) => {
    const project = await bridgeCall<Project>(h, "add_project", { path: repoPath });
    return bridgeCall<Workspace>(h, "create_workspace", { projectId: project.id, base: null, initPrompt: null });
  });
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.addInitScript(() => {
    const prefs = JSON.parse(localStorage.getItem("grovekeep.prefs") ?? "{}");
    localStorage.setItem("grovekeep.prefs", JSON.stringify({ ...prefs, changesPanelOpen: true, changesPanelWidthPx: 600 }));
  });
  return ws;
}

async function openSession(page: Page, workspace: Workspace) {
  await sidebar(page).getByRole("button", { name: workspace.branch }).click();
  await expect(page.getByRole("heading", { name: new RegExp(`${workspace.branch}$`) })).toBeVisible();
}

test.describe("the Changes tab", () => {
  test("lists the changed file after a reload and after a quit and start, with no file changing meanwhile", async ({
    page,
    core,
    makeRepo,
  }) => {
    const ws = await worktree(page, core, makeRepo().path);
    writeFileSync(join(ws.path, "notes.txt"), "one\ntwo\n");
    await page.goto(core.origin + "/");
    await openSession(page, ws);
    await expect(changedFiles(page).getByRole("listitem")).toHaveText([/^U\s*notes\.txt\s*\+2$/]);

    for (const again of ["reload", "restart"] as const) {
      if (again === "reload") await page.reload();
      else {
        await core.restart();
        await core.openApp(page);
      }
      await openSession(page, ws);
      await expect(changedFiles(page).getByRole("listitem"), again).toHaveText([/^U\s*notes\.txt\s*\+2$/]);
      await expect(panel(page).getByText("No changes yet")).toHaveCount(0);
    }
  });

  test("and the sidebar row say so when the worktree's folder was deleted behind the core's back", async ({
    page,
    core,
    makeRepo,
  }) => {
    const ws = await worktree(page, core, makeRepo().path);
    writeFileSync(join(ws.path, "notes.txt"), "one\n");
    await page.goto(core.origin + "/");
    await openSession(page, ws);
    await expect(changedFiles(page).getByRole("listitem")).toHaveCount(1);

    rmSync(ws.path, { recursive: true, force: true });
    const sentence = `workspace folder no longer exists: ${ws.path}`;
    const row = sidebar(page).getByRole("button", { name: ws.branch });
    for (const when of ["at once", "after a reload"]) {
      if (when !== "at once") {
        await page.reload();
        await openSession(page, ws);
      }
      await expect(row, when).toContainText(sentence);
      await expect(panel(page).getByText(sentence, { exact: true }), when).toBeVisible();
      await expect(panel(page).getByText("No changes yet")).toHaveCount(0);
      await expect(row.getByTestId("diff-stat")).toHaveCount(0);
    }
    await page.screenshot({ path: test.info().outputPath("deleted-worktree.png") });
  });
});

test.describe("the permission card", () => {
  // The first message also names the workspace: the agent is asked for a title in a side session
  // of its own, where this model runs the command as well and asks again.
  test("of a brand-new session's first turn goes within a frame of Allow once and stays gone", async ({
    page,
    core,
    makeRepo,
  }) => {
    test.setTimeout(180_000);
    await prepare(page, core, (h) => bridgeCall<Project>(h, "add_project", { path: makeRepo().path }));
    await page.goto(core.origin + "/");
    const started = await bridgeListen<{ workspaceId: string; status: string }>(page, "chat:turn");
    await page.getByPlaceholder("Describe a task to start in repo…").fill("RUN: sleep 8; echo slept");
    await page.keyboard.press("Enter");
    const card = transcript(page).getByRole("group", { name: /sleep 8/ });
    // A first turn starts the agent, which takes a while on a busy machine.
    await expect(card).toBeVisible({ timeout: 90_000 });
    // Time for a second request to be drawn, had one come.
    await page.waitForTimeout(1500);
    await expect(card).toHaveCount(1);

    await card.getByRole("button", { name: "Allow once" }).click();
    const drawn = () => page.evaluate(() => document.querySelectorAll("[data-slot='permission-card']").length);
    expect(await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(document.querySelectorAll("[data-slot='permission-card']").length))))).toBe(0);
    const ended = started.waitFor((p) => ["completed", "cancelled", "failed"].includes(p.status), 60_000);
    let over = false;
    void ended.then(() => (over = true));
    while (!over) {
      expect(await drawn()).toBe(0);
      await page.waitForTimeout(200);
    }
    await expect(transcript(page).getByText("The command has finished.")).toBeVisible();
    expect(await drawn()).toBe(0);
    await expect(transcript(page).getByText("needs permission")).toHaveCount(0);
  });
});
