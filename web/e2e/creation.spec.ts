// One press, one creation: every control that creates a workspace, a quick chat, a check-out, a
// project or a pull request, double-clicked (or pressed twice) while the core's answer to the first
// press is held back, sends the core one request, and the core holds one more of the thing.
import type { Locator, Page } from "@playwright/test";

import { bridgeCall, expect, prepare, test } from "./fixtures";
import { PageSocket } from "./page-socket";

type Workspace = { id: string; branch: string | null };
type ProjectView = { id: string; name: string; workspaces: Workspace[] };

const sidebar = (page: Page) => page.getByRole("navigation", { name: "Sidebar" });
const group = (page: Page, name: string) => sidebar(page).getByRole("region", { name, exact: true });
const count = async (page: Page, cmd: "list_workspaces" | "list_projects") => (await bridgeCall<unknown[]>(page, cmd)).length;

/**
 * Presses twice with the first press's answer held, and checks that one request went out and
 * that the core made one; then lets the answer through.
 */
async function pressTwice(page: Page, socket: PageSocket, cmd: string, list: "list_workspaces" | "list_projects", press: () => Promise<void>) {
  const sentBefore = socket.calls(cmd).length;
  const before = await count(page, list);
  const release = socket.hold(cmd);
  await press();
  await expect.poll(() => socket.calls(cmd).length).toBe(sentBefore + 1);
  // Time for a second request, had the second press started one.
  await page.waitForTimeout(300);
  expect(socket.calls(cmd).length).toBe(sentBefore + 1);
  release();
  await expect.poll(() => count(page, list)).toBe(before + 1);
}

test("each control that starts a session, a quick chat or a project starts one per press", async ({ page, core, makeRepo }) => {
  const repo = makeRepo();
  const other = makeRepo();
  await prepare(page, core, (helper) => bridgeCall<ProjectView>(helper, "add_project", { path: repo.path }));
  const socket = await PageSocket.attach(page);
  socket.answer("shell:pick_folder", () => ({ ok: other.path }));
  await page.goto(core.origin + "/");

  const controls: [string, (page: Page) => Locator][] = [
    // Shown only while there is no quick chat: first.
    ["create_quick_chat", (p) => sidebar(p).getByRole("button", { name: "Start a context-free chat…" })],
    ["create_quick_chat", (p) => sidebar(p).getByRole("button", { name: "New quick chat" })],
    ["create_workspace", (p) => group(p, "repo").getByRole("button", { name: "New session in repo" })],
  ];
  for (const [cmd, control] of controls) await pressTwice(page, socket, cmd, "list_workspaces", () => control(page).dblclick());

  // From a branch: the dialog's button.
  await group(page, "repo").getByRole("button", { name: "repo", exact: true }).hover();
  await group(page, "repo").getByRole("button", { name: "Actions for repo" }).click();
  await page.getByRole("menuitem", { name: "New session" }).click();
  await page.getByRole("menuitem", { name: "From branch…" }).click();
  const dialog = page.getByRole("dialog", { name: "New workspace in repo" });
  await expect(dialog.getByRole("option", { name: "main" })).toBeVisible();
  await pressTwice(page, socket, "create_workspace", "list_workspaces", () =>
    dialog.getByRole("button", { name: "Create workspace" }).dblclick(),
  );
  await expect(dialog).toHaveCount(0);

  // A project: its shortcut pressed twice while the first one is being added.
  await pressTwice(page, socket, "add_project", "list_projects", async () => {
    await page.keyboard.press("Control+n");
    await page.keyboard.press("Control+n");
  });
  await expect(sidebar(page).getByRole("region", { name: "repo" })).toHaveCount(2);
});

test("the inbox's Check out starts one check-out per press", async ({ page, core, makeRepo }) => {
  const repo = makeRepo();
  const project = await prepare(page, core, (helper) => bridgeCall<ProjectView>(helper, "add_project", { path: repo.path }));
  // GitHub cannot be reached here: the account and the inbox are answered for the core.
  const socket = await PageSocket.attach(page);
  socket.answer("github_list_accounts", () => ({
    ok: [{ id: "github.com/me", host: "github.com", login: "me", name: null, avatarUrl: null, orgs: ["me"], active: true, status: null }],
  }));
  socket.answer("github_review_inbox", () => ({
    ok: [
      {
        id: "acme/repo#12",
        accountId: "github.com/me",
        repo: "acme/repo",
        number: 12,
        title: "Fix the parser",
        url: "https://github.com/acme/repo/pull/12",
        author: "ana",
        authorAvatar: null,
        reason: "review_requested",
        headRef: "topic-12",
        rollup: "success",
        isDraft: false,
        updatedAt: "2024-05-01T10:00:00Z",
        projectId: project.id,
      },
    ],
  }));
  socket.answer("resync_github", () => ({ ok: null }));
  await page.goto(core.origin + "/");

  const item = page.getByRole("list", { name: "Pull requests waiting on your review" }).getByRole("listitem");
  await item.hover();
  const release = socket.hold("create_workspace_from_pr");
  await item.getByRole("button", { name: "Check out" }).dblclick();
  await expect.poll(() => socket.calls("create_workspace_from_pr").length).toBe(1);
  await page.waitForTimeout(300);
  release();
  // The core cannot reach GitHub for the pull request: its one answer is the one notice.
  await expect(page.locator(".cn-toast").filter({ hasText: "Could not check out PR" })).toHaveCount(1);
  expect(socket.calls("create_workspace_from_pr")).toEqual([{ projectId: project.id, prNumber: 12 }]);
});

test("Open PR opens one pull request per press", async ({ page, core, makeRepo }) => {
  const repo = makeRepo({ origin: true });
  const worktree = await prepare(page, core, async (helper) => {
    const project = await bridgeCall<ProjectView>(helper, "add_project", { path: repo.path });
    return bridgeCall<Workspace>(helper, "create_workspace", { projectId: project.id, base: null, initPrompt: null });
  });
  const socket = await PageSocket.attach(page);
  await page.goto(core.origin + "/");
  await group(page, "repo").getByRole("button", { name: worktree.branch! }).click();
  await page.getByRole("button", { name: "More actions" }).click();
  await page.getByRole("menuitem", { name: "Push & open PR" }).click();
  const dialog = page.getByRole("dialog", { name: "Open a pull request" });
  await dialog.getByRole("textbox", { name: "Title" }).fill("A title");

  const release = socket.hold("create_workspace_pr");
  await dialog.getByRole("button", { name: "Open PR", exact: true }).dblclick();
  await expect.poll(() => socket.calls("create_workspace_pr").length).toBe(1);
  await page.waitForTimeout(300);
  release();
  // The push to the local origin succeeds; that origin is no GitHub repository.
  await expect(page.locator(".cn-toast").filter({ hasText: "Could not open PR" })).toHaveCount(1, { timeout: 20_000 });
  expect(socket.calls("create_workspace_pr")).toEqual([{ workspaceId: worktree.id, title: "A title", body: "" }]);
});
