// What the page shows must be what is true, also where the page learns it at an awkward moment:
// the changes of a session open across a reload and a restart, a worktree whose folder was deleted
// behind the core's back.
import { rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { type AppCore, bridgeCall, expect, prepare, test } from "./fixtures";

type Page = import("@playwright/test").Page;
type Workspace = { id: string; branch: string; kind: string; path: string };
type Project = { id: string; name: string; workspaces: Workspace[] };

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
