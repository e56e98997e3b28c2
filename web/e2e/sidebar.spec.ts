// The sidebar against the real core and real git: the lists in registry order with live line
// counts, groups that collapse and stay so, the filter, the + menus, rename, delete with and
// without uncommitted changes, quick chats, the account button, and the two dialogs that start a
// session from a branch or from a pull request.
import { existsSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import type { Page } from "@playwright/test";

import { bridgeCall, expect, test, type Repo, prepare } from "./fixtures";
import { PageSocket } from "./page-socket";

type Workspace = { id: string; kind: string; path: string; branch: string | null; name: string | null };
type ProjectView = { id: string; name: string; workspaces: Workspace[] };

const sidebar = (page: Page) => page.getByRole("navigation", { name: "Sidebar" });
const group = (page: Page, name: string) => sidebar(page).getByRole("region", { name, exact: true });
const row = (page: Page, text: string) => sidebar(page).getByRole("listitem").filter({ hasText: text });
const rowButton = (page: Page, text: string) => row(page, text).getByRole("button").first();
const toast = (page: Page) => page.locator(".cn-toast");

async function addProject(helper: Page, repo: Repo, name?: string): Promise<ProjectView> {
  const project = await bridgeCall<ProjectView>(helper, "add_project", { path: repo.path });
  if (name === undefined) return project;
  return bridgeCall<ProjectView>(helper, "update_project", { projectId: project.id, update: { name } });
}

const newWorktree = (helper: Page, projectId: string) =>
  bridgeCall<Workspace>(helper, "create_workspace", { projectId, base: null, initPrompt: null });

async function openSessionMenu(page: Page, text: string) {
  await row(page, text).hover();
  await row(page, text).getByRole("button", { name: "Session actions" }).click();
}

async function openProjectMenu(page: Page, project: string) {
  await group(page, project).getByRole("button", { name: project, exact: true }).hover();
  await group(page, project).getByRole("button", { name: `Actions for ${project}` }).click();
}

async function workspaces(page: Page): Promise<Workspace[]> {
  return bridgeCall<Workspace[]>(page, "list_workspaces");
}

test("projects, sessions and quick chats in registry order, with line counts that follow the files", async ({
  page,
  core,
  makeRepo,
}) => {
  const alphaRepo = makeRepo();
  const betaRepo = makeRepo();
  const { worktree } = await prepare(page, core, async (helper) => {
    const alpha = await addProject(helper, alphaRepo, "alpha");
    await addProject(helper, betaRepo, "beta");
    const worktree = await newWorktree(helper, alpha.id);
    await bridgeCall(helper, "create_quick_chat", { initPrompt: null });
    const named = await bridgeCall<Workspace>(helper, "create_quick_chat", { initPrompt: null });
    await bridgeCall(helper, "rename_workspace", { workspaceId: named.id, name: "Regex help" });
    return { worktree };
  });
  await page.goto(core.origin + "/");

  await expect(group(page, "beta")).toBeVisible();
  const regions = await sidebar(page).getByRole("region").evaluateAll((els) => els.map((e) => e.getAttribute("aria-label")));
  expect(regions).toEqual(["Quick chats", "alpha", "beta"]);
  await expect(group(page, "Quick chats").getByRole("listitem")).toHaveText([/^Quick chat/, /^Regex help/]);
  await expect(group(page, "alpha").getByRole("listitem")).toHaveText([/^main/, new RegExp(`^${worktree.branch}`)]);
  await expect(group(page, "beta").getByRole("listitem")).toHaveText([/^main/]);

  const stat = row(page, worktree.branch!).getByTestId("diff-stat");
  await expect(stat).toHaveCount(0);
  writeFileSync(join(worktree.path, "README.md"), "changed\nand more\n");
  await expect(stat).toHaveText("+2 −1");
  writeFileSync(join(worktree.path, "README.md"), "hello\n");
  await expect(stat).toHaveCount(0);
});

test("the + menu adds a project through the folder picker; + starts a session; Remove project forgets it", async ({
  page,
  core,
  makeRepo,
}) => {
  const repo = makeRepo();
  const socket = await PageSocket.attach(page);
  socket.answer("shell:pick_folder", () => ({ ok: repo.path }));
  await core.openApp(page);
  await expect(sidebar(page).getByText("No projects yet. Add a repository from the + menu.")).toBeVisible();

  await sidebar(page).getByRole("button", { name: "New session", exact: true }).click();
  await page.getByRole("menuitem", { name: "Local folder or repository…" }).click();
  await expect(group(page, "repo").getByRole("listitem")).toHaveText([/^main/]);
  expect(socket.calls("shell:pick_folder")).toEqual([{ title: "Select a git repository" }]);

  await group(page, "repo").getByRole("button", { name: "repo", exact: true }).hover();
  await group(page, "repo").getByRole("button", { name: "New session in repo" }).click();
  await expect(group(page, "repo").getByRole("listitem")).toHaveCount(2);
  const [project] = await bridgeCall<ProjectView[]>(page, "list_projects");
  const created = project!.workspaces[1]!;
  expect(created.kind).toBe("Worktree");
  expect(socket.calls("create_workspace")).toEqual([{ projectId: project!.id, base: null, initPrompt: null }]);
  await expect(rowButton(page, created.branch!)).toHaveAttribute("aria-current", "page");

  await openProjectMenu(page, "repo");
  await page.getByRole("menuitem", { name: "Remove project" }).click();
  await expect(group(page, "repo")).toHaveCount(0);
  await expect(sidebar(page).getByText("No projects yet. Add a repository from the + menu.")).toBeVisible();
  // Forgotten, not deleted.
  expect(existsSync(created.path)).toBe(true);
  expect(existsSync(repo.path)).toBe(true);
});

test("collapsed groups survive a reload; the filter draws matching groups open and hides the rest", async ({
  page,
  core,
  makeRepo,
}) => {
  const alphaRepo = makeRepo();
  const betaRepo = makeRepo();
  const { alpha, worktree } = await prepare(page, core, async (helper) => {
    const alpha = await addProject(helper, alphaRepo, "alpha");
    await addProject(helper, betaRepo, "beta");
    const worktree = await newWorktree(helper, alpha.id);
    await bridgeCall(helper, "rename_workspace", { workspaceId: worktree.id, name: "Fix login" });
    return { alpha, worktree };
  });
  await page.goto(core.origin + "/");
  const collapsedPref = () =>
    page.evaluate(() => JSON.parse(localStorage.getItem("grovekeep.prefs") ?? "{}").collapsedProjects);

  await group(page, "alpha").getByRole("button", { name: "alpha", exact: true }).click();
  await group(page, "Quick chats").getByRole("button", { name: "Quick chats", exact: true }).click();
  await expect(group(page, "alpha").getByRole("listitem")).toHaveCount(0);

  await page.reload();
  await expect(group(page, "beta").getByRole("listitem")).toHaveText([/^main/]);
  await expect(group(page, "alpha").getByRole("listitem")).toHaveCount(0);
  await expect(group(page, "alpha").getByRole("button", { name: "alpha", exact: true })).toHaveAttribute("aria-expanded", "false");
  await expect(sidebar(page).getByRole("button", { name: "Start a context-free chat…" })).toHaveCount(0);
  expect(await collapsedPref()).toEqual({ [alpha.id]: true, "quick-chats": true });

  await sidebar(page).getByRole("button", { name: "Filter sessions" }).click();
  const filter = sidebar(page).getByRole("textbox", { name: "Filter sessions" });
  await expect(filter).toBeFocused();
  await filter.fill("  LOGIN ");
  await expect(group(page, "alpha").getByRole("listitem")).toHaveText([new RegExp(`^${worktree.branch}`)]);
  await expect(group(page, "beta")).toHaveCount(0);
  await expect(group(page, "Quick chats")).toBeVisible();
  await expect(sidebar(page).getByRole("button", { name: "Start a context-free chat…" })).toHaveCount(0);

  // Closing the filter clears it: the groups come back as they were.
  await sidebar(page).getByRole("button", { name: "Filter sessions" }).click();
  await expect(filter).toHaveCount(0);
  await expect(group(page, "beta").getByRole("listitem")).toHaveText([/^main/]);
  await expect(group(page, "alpha").getByRole("listitem")).toHaveCount(0);

  await group(page, "alpha").getByRole("button", { name: "alpha", exact: true }).click();
  await expect(group(page, "alpha").getByRole("listitem")).toHaveCount(2);
  expect(await collapsedPref()).toEqual({ "quick-chats": true });
});

test("Rename from the right-click menu puts the name under the branch", async ({ page, core, makeRepo }) => {
  const repo = makeRepo();
  const worktree = await prepare(page, core, async (helper) => newWorktree(helper, (await addProject(helper, repo)).id));
  await page.goto(core.origin + "/");
  const branch = worktree.branch!;

  await rowButton(page, branch).click({ button: "right" });
  await page.getByRole("menuitem", { name: "Rename" }).click();
  const dialog = page.getByRole("dialog", { name: "Rename session" });
  const field = dialog.getByRole("textbox", { name: "Session name" });
  await expect(field).toBeFocused();
  await expect(field).toHaveValue(branch);
  await field.fill("   ");
  await expect(dialog.getByRole("button", { name: "Rename" })).toBeDisabled();
  await field.fill("  Login page fix ");
  await field.press("Enter");
  await expect(dialog).toHaveCount(0);

  await expect(row(page, branch)).toHaveText(new RegExp(`^${branch}.*Login page fix`));
  await expect.poll(async () => (await workspaces(page)).find((w) => w.id === worktree.id)?.name).toBe("Login page fix");
});

test("Delete: a clean worktree goes at once; one with changes asks, and Delete anyway removes it and its folder", async ({
  page,
  core,
  makeRepo,
}) => {
  const repo = makeRepo();
  const [clean, dirty] = await prepare(page, core, async (helper) => {
    const project = await addProject(helper, repo);
    return [await newWorktree(helper, project.id), await newWorktree(helper, project.id)];
  });
  writeFileSync(join(dirty!.path, "notes.txt"), "not committed\n");
  const socket = await PageSocket.attach(page);
  await page.goto(core.origin + "/");

  await openSessionMenu(page, clean!.branch!);
  await page.getByRole("menuitem", { name: "Delete session" }).click();
  await expect(toast(page).filter({ hasText: `Deleted workspace ${clean!.branch}` })).toBeVisible();
  await expect(row(page, clean!.branch!)).toHaveCount(0);
  expect(existsSync(clean!.path)).toBe(false);

  await openSessionMenu(page, dirty!.branch!);
  await page.getByRole("menuitem", { name: "Delete session" }).click();
  const refusal = toast(page).filter({ hasText: "Workspace has uncommitted changes" });
  // git's own sentence says why.
  await expect(refusal).toContainText("untracked");
  await expect(row(page, dirty!.branch!)).toHaveCount(1);
  expect(existsSync(dirty!.path)).toBe(true);

  await refusal.getByRole("button", { name: "Delete anyway" }).click();
  await expect(row(page, dirty!.branch!)).toHaveCount(0);
  expect(existsSync(dirty!.path)).toBe(false);
  expect((await workspaces(page)).map((w) => w.id)).not.toContain(dirty!.id);
  expect(socket.calls("remove_workspace")).toEqual([
    { workspaceId: clean!.id, force: false },
    { workspaceId: dirty!.id, force: false },
    { workspaceId: dirty!.id, force: true },
  ]);
});

test("a quick chat from the + menu opens its session; deleting it returns Home", async ({ page, core }) => {
  const socket = await PageSocket.attach(page);
  await core.openApp(page);
  await expect(page.getByRole("heading", { name: "Up next" })).toBeVisible();

  await sidebar(page).getByRole("button", { name: "New session", exact: true }).click();
  await page.getByRole("menuitem", { name: "Quick chat" }).click();
  const chat = group(page, "Quick chats").getByRole("listitem");
  await expect(chat).toHaveText([/^Quick chat/]);
  await expect(chat.getByRole("button").first()).toHaveAttribute("aria-current", "page");
  await expect(page.getByRole("heading", { name: "Up next" })).toHaveCount(0);
  expect(socket.calls("create_quick_chat")).toEqual([{ initPrompt: null }]);

  await openSessionMenu(page, "Quick chat");
  await page.getByRole("menuitem", { name: "Delete quick chat" }).click();
  await expect(page.getByRole("heading", { name: "Up next" })).toBeVisible();
  await expect(sidebar(page).getByRole("button", { name: "Start a context-free chat…" })).toBeVisible();
  expect((await workspaces(page)).filter((w) => w.kind === "QuickChat")).toEqual([]);
});

test("with several GitHub accounts the footer opens a menu that leads to the Accounts tab", async ({ page, core }) => {
  // GitHub cannot be reached here: it is the one peer faked, by answering for the core.
  const account = (login: string) => ({
    id: `github.com/${login}`,
    host: "github.com",
    login,
    name: null,
    avatarUrl: null,
    orgs: [login],
    active: true,
    status: null,
  });
  const socket = await PageSocket.attach(page);
  socket.answer("github_list_accounts", () => ({ ok: [account("octo"), account("work-octo")] }));
  socket.answer("resync_github", () => ({ ok: null }));
  await core.openApp(page);

  await sidebar(page).getByRole("button", { name: "2 accounts" }).click();
  const menu = page.getByRole("menu");
  await expect(menu.getByRole("menuitem")).toHaveText([/@octo\s*github\.com/, /@work-octo\s*github\.com/, "Manage accounts…"]);
  await menu.getByRole("menuitem", { name: "Manage accounts…" }).click();
  await expect(page.getByRole("dialog", { name: "Settings" }).getByRole("tab", { name: "Accounts", selected: true })).toBeVisible();
});

test.describe("new workspace from a branch", () => {
  test("lists the repository's branches, refuses a stale default with the dialog left open, creates on the chosen one", async ({
    page,
    core,
    makeRepo,
  }) => {
    const repo = makeRepo();
    for (const branch of ["feature-a", "feature-b"]) {
      repo.git("checkout", "-q", "-b", branch, "main");
      repo.write(`${branch}.txt`, `${branch}\n`);
      repo.commit(branch);
    }
    repo.git("checkout", "-q", "main");
    const project = await prepare(page, core, async (helper) => {
      const project = await addProject(helper, repo);
      return bridgeCall<ProjectView>(helper, "update_project", { projectId: project.id, update: { default_branch: "gone" } });
    });
    const socket = await PageSocket.attach(page);
    await page.goto(core.origin + "/");

    await openProjectMenu(page, "repo");
    await page.getByRole("menuitem", { name: "New session" }).click();
    await page.getByRole("menuitem", { name: "From branch…" }).click();
    const dialog = page.getByRole("dialog", { name: "New workspace in repo" });
    const options = dialog.getByRole("option");
    await expect(options).toHaveCount(3);
    // The repository's current branch comes first.
    await expect(options.first()).toHaveText("main");
    expect((await options.allInnerTexts()).sort()).toEqual(["feature-a", "feature-b", "main"]);
    await expect(dialog.getByRole("textbox", { name: "Initial prompt (optional)" })).toHaveValue("Set up the new workspace.");

    // The stored default no longer exists: git says so and nothing else changes.
    await dialog.getByRole("button", { name: "Create workspace" }).click();
    await expect(toast(page).filter({ hasText: "Could not create workspace" })).toBeVisible();
    await expect(dialog).toBeVisible();
    await expect(dialog.getByRole("button", { name: "Create workspace" })).toBeEnabled();

    const search = dialog.getByRole("combobox", { name: "Search branches" });
    await search.fill("zzz");
    await expect(dialog.getByText("No branches.")).toBeVisible();
    await search.fill("");
    await dialog.getByRole("option", { name: "feature-b" }).click();
    await dialog.getByRole("textbox", { name: "Initial prompt (optional)" }).fill("  Run npm install \n");
    await dialog.getByRole("button", { name: "Create workspace" }).click();
    await expect(dialog).toHaveCount(0);

    expect(socket.calls("create_workspace").at(-1)).toEqual({ projectId: project.id, base: "feature-b", initPrompt: "Run npm install" });
    const created = (await workspaces(page)).find((w) => w.kind === "Worktree")!;
    expect(existsSync(join(created.path, "feature-b.txt"))).toBe(true);
    expect(existsSync(join(created.path, "feature-a.txt"))).toBe(false);
    await expect(rowButton(page, created.branch!)).toHaveAttribute("aria-current", "page");
  });
});

/**
 * GitHub cannot be reached here, so it is the one peer faked: a check-out that
 * GitHub finishes after the dialog has closed is an answer sent late, while the
 * core's own answer to such a call is held back for good.
 */
async function attachGithubStandIn(page: Page) {
  const socket = await PageSocket.attach(page);
  return { socket, answerLast: socket.answerLast.bind(socket) };
}

test.describe("check out a pull request", () => {
  test("groups GitHub's pull requests; a failure leaves it open; a double pick counts once; closing mid-request still opens the session", async ({
    page,
    core,
    makeRepo,
  }) => {
    const repo = makeRepo();
    const { project, standIn } = await prepare(page, core, async (helper) => {
      const project = await addProject(helper, repo);
      // What the check-out will have made: a real workspace, so the session can open.
      const standIn = await newWorktree(helper, project.id);
      await bridgeCall(helper, "rename_workspace", { workspaceId: standIn.id, name: "Fix the parser" });
      return { project, standIn };
    });
    const { socket, answerLast } = await attachGithubStandIn(page);
    const pr = (number: number, title: string, author: string, bucket: string, isFork = false) => ({
      number,
      title,
      url: `https://github.com/acme/repo/pull/${number}`,
      author,
      authorAvatar: null,
      repo: "acme/repo",
      headRef: `topic-${number}`,
      baseRef: "main",
      isFork,
      isDraft: false,
      updatedAt: "2024-05-01T10:00:00Z",
      bucket,
    });
    socket.answer("list_project_prs", () => ({
      ok: [
        pr(3, "Tidy the docs", "me", "mine"),
        pr(12, "Fix the parser", "ana", "review_requested", true),
        pr(7, "Speed up start", "octo", "review_requested"),
        pr(5, "Bump deps", "bot", "assigned"),
      ],
    }));
    socket.hold("create_workspace_from_pr");
    await page.goto(core.origin + "/");

    await openProjectMenu(page, "repo");
    await page.getByRole("menuitem", { name: "New session" }).click();
    await page.getByRole("menuitem", { name: "From pull request…" }).click();
    const dialog = page.getByRole("dialog", { name: "Check out a pull request · repo" });
    await expect(dialog.getByRole("option")).toHaveText([/^#3Tidy the docs/, /^#12Fix the parser/, /^#7Speed up/, /^#5Bump deps/]);
    await expect(dialog.getByRole("group", { name: "Your pull requests" }).getByRole("option")).toHaveCount(1);
    await expect(dialog.getByRole("group", { name: "Review requested" }).getByRole("option")).toHaveCount(2);
    await expect(dialog.getByRole("group", { name: "Assigned to you" }).getByRole("option")).toHaveCount(1);
    await expect(dialog.getByRole("option", { name: /Fix the parser/ }).getByRole("img", { name: "from a fork" })).toBeVisible();

    const search = dialog.getByRole("combobox", { name: "Search pull requests" });
    await search.fill("octo");
    await expect(dialog.getByRole("option")).toHaveText([/^#7Speed up/]);
    await search.fill("");

    await dialog.getByRole("option", { name: /Fix the parser/ }).click();
    await expect(dialog.getByText("Checking out…")).toBeVisible();
    await expect(dialog.getByRole("option", { name: /Bump deps/ })).toHaveAttribute("aria-disabled", "true");
    answerLast("create_workspace_from_pr", { err: "a workspace for PR #12 already exists" });
    await expect(toast(page).filter({ hasText: "a workspace for PR #12 already exists" })).toContainText("Could not check out PR");
    await expect(dialog.getByText("Checking out…")).toHaveCount(0);
    await expect(dialog.getByRole("option", { name: /Bump deps/ })).not.toHaveAttribute("aria-disabled", "true");

    await dialog.getByRole("option", { name: /Fix the parser/ }).dblclick();
    await expect(dialog.getByText("Checking out…")).toBeVisible();
    await page.keyboard.press("Escape");
    await expect(dialog).toHaveCount(0);
    await expect(page.getByRole("heading", { name: "Up next" })).toBeVisible();

    // The dialog opened anew meanwhile is not closed by the first one's answer.
    await openProjectMenu(page, "repo");
    await page.getByRole("menuitem", { name: "New session" }).click();
    await page.getByRole("menuitem", { name: "From pull request…" }).click();
    const other = page.getByRole("dialog", { name: "Check out a pull request · repo" });
    await expect(other.getByRole("option")).toHaveCount(4);

    answerLast("create_workspace_from_pr", { ok: standIn });
    // The session on screen is the one the core is told about.
    await expect.poll(() => socket.calls("set_active_workspace").at(-1)).toEqual({ workspaceId: standIn.id });
    await expect(other).toBeVisible();
    await page.keyboard.press("Escape");
    await expect(rowButton(page, standIn.branch!)).toHaveAttribute("aria-current", "page");
    await expect(page.getByRole("heading", { name: "Up next" })).toHaveCount(0);
    expect(socket.calls("create_workspace_from_pr")).toEqual([
      { projectId: project.id, prNumber: 12 },
      { projectId: project.id, prNumber: 12 },
    ]);
  });

  test("with no open pull requests it says so, without group headings; GitHub's error is the body", async ({
    page,
    core,
    makeRepo,
  }) => {
    const repo = makeRepo();
    await prepare(page, core, (helper) => addProject(helper, repo));
    const socket = await PageSocket.attach(page);
    let answer: { ok: unknown } | { err: string } = { ok: [] };
    socket.answer("list_project_prs", () => answer);
    await page.goto(core.origin + "/");

    const open = async () => {
      await openProjectMenu(page, "repo");
      await page.getByRole("menuitem", { name: "New session" }).click();
      await page.getByRole("menuitem", { name: "From pull request…" }).click();
      return page.getByRole("dialog", { name: "Check out a pull request · repo" });
    };
    let dialog = await open();
    await expect(dialog.getByText("No open pull requests.")).toBeVisible();
    for (const heading of ["Your pull requests", "Review requested", "Assigned to you"])
      await expect(dialog.getByText(heading)).toHaveCount(0);
    await page.keyboard.press("Escape");

    answer = { err: "no GitHub account signed in for github.com" };
    dialog = await open();
    await expect(dialog.getByText("no GitHub account signed in for github.com")).toBeVisible();
    await expect(dialog.getByRole("combobox")).toHaveCount(0);
  });
});
