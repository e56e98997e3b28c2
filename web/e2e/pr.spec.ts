// The pull-request strip and the open-PR dialog of a worktree, against the real core and real
// git. GitHub is the one peer faked: it cannot be reached here, so the pull request's status
// reaches the page as `workspace:pr` frames delivered by the test (the core's own are kept from
// the page), and a successful `create_workspace_pr` is answered by the test. Everything before
// GitHub (the commit, the push, the stored auto-fix mode, the core's refusal) is the core's own.
import { chmodSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import type { Page } from "@playwright/test";

import { bridgeCall, expect, test, type Repo } from "./fixtures";
import { ScriptedSocket } from "./scripted-socket";

type Workspace = { id: string; branch: string; path: string; autofix_mode: string };

async function openWorktree(page: Page, core: { openApp(p: Page): Promise<unknown>; origin: string }, repo: Repo) {
  const helper = await page.context().newPage();
  await core.openApp(helper);
  const project = await bridgeCall<{ id: string }>(helper, "add_project", { path: repo.path });
  const worktree = await bridgeCall<Workspace>(helper, "create_workspace", { projectId: project.id, base: null, initPrompt: null });
  const socket = await ScriptedSocket.attach(page);
  socket.mute((event, payload) => event === "workspace:pr" && (payload as { workspaceId?: string }).workspaceId === worktree.id);
  // A page behind another gets its animation frames throttled to about one a second.
  await page.bringToFront();
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.goto(core.origin + "/");
  await page.getByRole("navigation", { name: "Sidebar" }).getByRole("region", { name: "repo" }).getByRole("button", { name: worktree.branch }).click();
  await expect(page.getByRole("heading", { name: `repo / ${worktree.branch}` })).toBeVisible();
  await expect.poll(() => socket.listening("workspace:pr")).toBe(true);
  return { helper, socket, worktree };
}

const PR_URL = "https://github.com/acme/repo/pull/42";

type Check = { name: string; bucket: string; url?: string | null; workflow?: string | null };

function prPayload(workspaceId: string, rollup: string | null, checks: Check[], more: Record<string, unknown> = {}) {
  return {
    workspaceId,
    status:
      rollup === null
        ? null
        : {
            number: 42,
            url: PR_URL,
            state: "OPEN",
            head_branch: "feature",
            head_sha: "abc123",
            checks: checks.map((c) => ({ state: "DONE", url: null, workflow: null, ...c })),
            rollup,
          },
    phase: "idle",
    attempts: 0,
    mode: "off",
    error: null,
    ...more,
  };
}

test("the strip: checks, the Checks card, the auto-fix notices, and no strip without a pull request", async ({
  page,
  core,
  makeRepo,
}) => {
  const { socket, worktree } = await openWorktree(page, core, makeRepo());
  const strip = page.getByRole("region", { name: "Pull request" });
  await expect(strip).toHaveCount(0);

  socket.emit(
    "workspace:pr",
    prPayload(worktree.id, "success", [
      { name: "build", bucket: "success", url: "https://ci.example.com/build/1", workflow: "CI" },
      // A check's address comes from whatever CI app reported it; only a web address is followed.
      { name: "lint", bucket: "success", url: "javascript:alert(1)" },
      { name: "test", bucket: "success" },
      { name: "docs", bucket: "skipped" },
    ]),
  );
  await expect(strip).toContainText("All 3 checks passing");
  await expect(strip.getByRole("link", { name: "#42" })).toHaveAttribute("href", PR_URL);
  await strip.getByRole("button", { name: "All 3 checks passing" }).hover();
  const card = page.getByRole("list", { name: "Checks" });
  await expect(card.getByRole("link")).toHaveText([/build\s*CI$/, /lint$/, /test$/, /docs$/]);
  await expect(card.getByRole("link", { name: /build/ })).toHaveAttribute("href", "https://ci.example.com/build/1");
  await expect(card.getByRole("link", { name: "lint" })).toHaveAttribute("href", PR_URL);
  await page.mouse.move(0, 0);

  // From the keyboard the summary opens the same list with the focus in it, one Tab stop a check;
  // Escape gives the focus back.
  const summary = strip.getByRole("button", { name: "All 3 checks passing" });
  await summary.focus();
  await summary.press("Enter");
  const pinned = page.getByRole("dialog", { name: "Checks" });
  await expect(pinned).toBeFocused();
  await page.keyboard.press("Tab");
  await expect(pinned.getByRole("link", { name: /build/ })).toBeFocused();
  await page.keyboard.press("Tab");
  await expect(pinned.getByRole("link", { name: "lint" })).toBeFocused();
  await page.keyboard.press("Escape");
  await expect(pinned).toHaveCount(0);
  await expect(summary).toBeFocused();
  await summary.blur();

  socket.emit(
    "workspace:pr",
    prPayload(
      worktree.id,
      "failure",
      [
        { name: "build", bucket: "failure" },
        { name: "lint", bucket: "success" },
        { name: "test", bucket: "success" },
      ],
      { phase: "fixing", mode: "auto" },
    ),
  );
  await expect(strip).toContainText("1 of 3 checks failing");
  await expect(strip).toContainText("Autofixing…");

  socket.emit("workspace:pr", prPayload(worktree.id, "none", [], { phase: "exhausted", attempts: 5, mode: "super" }));
  await expect(strip).toContainText("No checks");
  await expect(strip).toContainText("Superfix stopped after 5 attempts");
  await strip.getByRole("button", { name: "No checks" }).hover();
  await expect(page.getByText("No checks reported.")).toBeVisible();
  await page.mouse.move(0, 0);

  socket.emit("workspace:pr", prPayload(worktree.id, "pending", [{ name: "build", bucket: "pending" }], { phase: "awaiting_push" }));
  await expect(strip).toContainText("1 of 1 checks running");
  await expect(strip).toContainText("Fixed & committed — push to re-run the pipeline");

  socket.emit("workspace:pr", prPayload(worktree.id, null, [], { mode: "super" }));
  await expect(strip).toHaveCount(0);
});

test("the mode switch sends the mode, the core keeps it, and the core's payload sets it again", async ({
  page,
  core,
  makeRepo,
}) => {
  const { socket, worktree, helper } = await openWorktree(page, core, makeRepo());
  socket.emit("workspace:pr", prPayload(worktree.id, "success", [{ name: "build", bucket: "success" }]));
  const modes = page.getByRole("region", { name: "Pull request" }).getByRole("group", { name: "Auto-fix mode" });
  await expect(modes.getByRole("button", { name: "Off" })).toHaveAttribute("aria-pressed", "true");

  await modes.getByRole("button", { name: "Autofix" }).hover();
  await expect(page.getByRole("tooltip", { name: "On failure, the AI fixes locally — you push to re-run" })).toBeVisible();
  await modes.getByRole("button", { name: "Autofix" }).click();
  await expect(modes.getByRole("button", { name: "Autofix" })).toHaveAttribute("aria-pressed", "true");
  await expect(modes.getByRole("button", { name: "Off" })).toHaveAttribute("aria-pressed", "false");
  expect(socket.calls("set_autofix_mode")).toEqual([{ workspaceId: worktree.id, mode: "auto" }]);
  await expect
    .poll(async () => (await bridgeCall<Workspace[]>(helper, "list_workspaces")).find((w) => w.id === worktree.id)?.autofix_mode)
    .toBe("auto");

  socket.emit("workspace:pr", prPayload(worktree.id, "success", [{ name: "build", bucket: "success" }], { mode: "super" }));
  await expect(modes.getByRole("button", { name: "Superfix" })).toHaveAttribute("aria-pressed", "true");
});

async function openDialog(page: Page) {
  await page.getByRole("button", { name: "More actions" }).click();
  await page.getByRole("menuitem", { name: "Push & open PR" }).click();
  const dialog = page.getByRole("dialog", { name: "Open a pull request" });
  await expect(dialog).toBeVisible();
  return dialog;
}

test("Commit & open PR commits for real, then opens the pull request; a blank title opens nothing", async ({
  page,
  core,
  makeRepo,
}) => {
  writeFileSync(join(core.binDir, "xdg-open"), "#!/bin/sh\nexit 0\n");
  chmodSync(join(core.binDir, "xdg-open"), 0o755);
  const repo = makeRepo({ origin: true });
  const { socket, worktree } = await openWorktree(page, core, repo);
  writeFileSync(join(worktree.path, "README.md"), "hello\nagain\n");
  await expect(page.getByRole("button", { name: "Toggle changes" })).toContainText("1");
  const url = "https://github.com/acme/repo/pull/7";
  socket.answer("create_workspace_pr", () => ({ ok: { branch: worktree.branch, base: "main", url } }));

  const dialog = await openDialog(page);
  const title = dialog.getByRole("textbox", { name: "Title" });
  await expect(title).toBeFocused();
  await expect(title).toHaveValue(worktree.branch);
  await expect(dialog).toContainText("Opens against main.");
  await expect(dialog).toContainText("You have uncommitted changes — they won't be in the PR unless you commit them first.");

  const commitAndOpen = dialog.getByRole("button", { name: "Commit & open PR" });
  const open = dialog.getByRole("button", { name: "Open PR", exact: true });
  await title.fill("   ");
  await expect(commitAndOpen).toBeDisabled();
  await expect(open).toBeDisabled();
  await title.press("Enter");
  expect(socket.calls("create_workspace_pr")).toEqual([]);

  await title.fill("  Tidy the readme  ");
  await dialog.getByRole("textbox", { name: "Description (optional)" }).fill("First line\n  indented second ");
  await commitAndOpen.click();

  await expect(dialog).toHaveCount(0);
  const toast = page.locator(".cn-toast").filter({ hasText: "Pull request opened" });
  await expect(toast).toBeVisible();
  expect(socket.calls("commit_workspace")).toEqual([{ workspaceId: worktree.id, message: "Tidy the readme" }]);
  expect(socket.calls("create_workspace_pr")).toEqual([
    { workspaceId: worktree.id, title: "Tidy the readme", body: "First line\n  indented second " },
  ]);
  expect(repo.git("-C", worktree.path, "log", "-1", "--format=%s")).toBe("Tidy the readme\n");
  expect(repo.git("-C", worktree.path, "status", "--porcelain")).toBe("");

  await toast.getByRole("button", { name: "Open" }).click();
  await expect.poll(() => socket.calls("open_external")).toEqual([{ path: url, app: null }]);
});

test("the core's refusal keeps the dialog and its inputs", async ({ page, core, makeRepo }) => {
  const repo = makeRepo({ origin: true });
  const { socket, worktree } = await openWorktree(page, core, repo);
  const dialog = await openDialog(page);
  // A clean worktree: nothing to commit, so only the plain path is offered.
  await expect(dialog.getByRole("button", { name: "Commit & open PR" })).toHaveCount(0);
  await dialog.getByRole("textbox", { name: "Title" }).fill("A title");
  await dialog.getByRole("textbox", { name: "Description (optional)" }).fill("Why");
  await dialog.getByRole("button", { name: "Open PR", exact: true }).click();

  // The push to the local origin succeeds; that origin is no GitHub repository.
  const toast = page.locator(".cn-toast").filter({ hasText: "Could not open PR" });
  await expect(toast).toContainText("origin is not a GitHub remote", { timeout: 20_000 });
  await expect(dialog).toBeVisible();
  await expect(dialog.getByRole("textbox", { name: "Title" })).toHaveValue("A title");
  await expect(dialog.getByRole("textbox", { name: "Description (optional)" })).toHaveValue("Why");
  await expect(dialog.getByRole("button", { name: "Open PR", exact: true })).toBeEnabled();
  expect(socket.calls("create_workspace_pr")).toEqual([{ workspaceId: worktree.id, title: "A title", body: "Why" }]);
  expect(repo.git("--git-dir", repo.originPath!, "branch", "--list", worktree.branch).trim()).toBe(worktree.branch);
});
