// What a start finds in the stored files reaches the person: after a damaged registry.json the
// projects come back from its copy, and a notice that stays until closed says what was kept.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

import { cutShort } from "./damaged-file";
import { bridgeCall, expect, test } from "./fixtures";

type Page = import("@playwright/test").Page;
type Workspace = { id: string; branch: string };

const sidebar = (page: Page) => page.getByRole("navigation", { name: "Sidebar" });

test("a damaged registry.json: the sidebar comes from the copy and a lasting notice says what was kept", async ({
  page,
  core,
  makeRepo,
}) => {
  const repo = makeRepo();
  await core.openApp(page);
  const project = await bridgeCall<{ id: string }>(page, "add_project", { path: repo.path });
  const ws = await bridgeCall<Workspace>(page, "create_workspace", { projectId: project.id, base: null, initPrompt: null });
  expect(await core.stop()).toEqual({ code: 0, signal: null });

  const file = join(core.dataDir, "registry.json");
  const whole = cutShort(file);
  await core.start();
  await core.openApp(page);

  const notice = page.locator(".cn-toast").filter({ hasText: "registry.json was damaged" });
  await expect(notice).toBeVisible();
  const kept = readdirSync(core.dataDir).filter((name) => name.startsWith("registry.json.bad-"));
  expect(kept).toHaveLength(1);
  await expect(notice).toContainText(`${file} could not be read (`);
  await expect(notice).toContainText(`It was renamed ${kept[0]} and kept as it was; its copy, registry.json.bak, was loaded in its place.`);
  expect(readFileSync(join(core.dataDir, kept[0]), "utf8")).toBe(whole.slice(0, whole.length / 2));
  // The view is the copy's: the worktree is back in the sidebar.
  await expect(sidebar(page).getByText(ws.branch)).toBeVisible();

  // Past the time an ordinary notice goes by itself, it is still there until it is closed.
  await page.waitForTimeout(6000);
  await expect(notice).toBeVisible();
  await notice.getByRole("button", { name: "Close toast" }).click();
  await expect(notice).toHaveCount(0);
});
