// Home, Search and Welcome against the real core: a first prompt becomes a session on a chosen
// branch or a quick chat, Ctrl+K switches between the two, the review inbox in its states, and
// the Welcome rows while opencode is missing.
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import type { Page } from "@playwright/test";

import { bridgeCall, expect, test, type Repo, prepare } from "./fixtures";
import { PageSocket } from "./page-socket";

type Workspace = { id: string; kind: string; branch: string | null; name: string | null };
type ProjectView = { id: string; name: string; workspaces: Workspace[] };

const sidebar = (page: Page) => page.getByRole("navigation", { name: "Sidebar" });
const toast = (page: Page) => page.locator(".cn-toast");

const addProject = (helper: Page, repo: Repo) => bridgeCall<ProjectView>(helper, "add_project", { path: repo.path });

test.describe("the home composer", () => {
  test("starts a session in the project on the chosen branch with the prompt; a failed start gives the prompt back", async ({
    page,
    core,
    makeRepo,
  }) => {
    const repo = makeRepo();
    repo.git("branch", "develop");
    repo.git("branch", "doomed");
    const project = await prepare(page, core, (helper) => addProject(helper, repo));
    const socket = await PageSocket.attach(page);
    await page.goto(core.origin + "/");

    const prompt = page.getByRole("textbox", { name: "Describe a task to start in repo…" });
    await expect(prompt).toBeVisible();
    await page.getByRole("button", { name: "Fork from main" }).click();
    const menu = page.getByRole("menu");
    // The repository's current branch comes first.
    await expect(menu.getByRole("menuitemradio")).toHaveCount(3);
    await expect(menu.getByRole("menuitemradio").first()).toHaveText("main");
    await menu.getByRole("menuitemradio", { name: "doomed" }).click();
    await expect(page.getByRole("button", { name: "Fork from doomed" })).toBeVisible();

    // The branch goes away before the send: git refuses, and the prompt is not lost.
    repo.git("branch", "-D", "doomed");
    await prompt.fill("Add a changelog");
    await prompt.press("Enter");
    await expect(toast(page).filter({ hasText: "Could not create session" })).toBeVisible();
    await expect(prompt).toHaveValue("Add a changelog");

    await page.getByRole("button", { name: "Fork from doomed" }).click();
    await page.getByRole("menuitemradio", { name: "develop" }).click();
    await prompt.fill("  Add a README section");
    await prompt.press("Control+Enter");
    await prompt.pressSequentially("with examples  ");
    await expect(prompt).toHaveValue("  Add a README section\nwith examples  ");
    expect(socket.calls("create_workspace")).toHaveLength(1);
    await prompt.press("Enter");

    await expect.poll(() => socket.calls("create_workspace").length).toBe(2);
    expect(socket.calls("create_workspace")).toEqual([
      { projectId: project.id, base: "doomed", initPrompt: "Add a changelog" },
      { projectId: project.id, base: "develop", initPrompt: "Add a README section\nwith examples" },
    ]);
    const [listed] = await bridgeCall<ProjectView[]>(page, "list_projects");
    const created = listed!.workspaces.find((w) => w.kind === "Worktree")!;
    await expect(sidebar(page).getByRole("listitem").filter({ hasText: created.branch! }).getByRole("button").first()).toHaveAttribute(
      "aria-current",
      "page",
    );
  });

  test("Ctrl+K turns a project's composer into a quick chat and back", async ({ page, core, makeRepo }) => {
    const repo = makeRepo();
    await prepare(page, core, (helper) => addProject(helper, repo));
    const socket = await PageSocket.attach(page);
    await page.goto(core.origin + "/");

    const toggle = page.getByRole("button", { name: "Quick chat", exact: true });
    await expect(page.getByRole("textbox", { name: "Describe a task to start in repo…" })).toBeVisible();
    await expect(page.getByText(/K quick chat/)).toBeVisible();
    await expect(toggle).toHaveAttribute("aria-pressed", "false");

    await page.keyboard.press("Control+k");
    await expect(toggle).toHaveAttribute("aria-pressed", "true");
    await expect(page.getByRole("textbox", { name: "Ask anything…" })).toBeVisible();
    await expect(page.getByText(/K back to session/)).toBeVisible();
    await page.keyboard.press("Control+k");
    await expect(toggle).toHaveAttribute("aria-pressed", "false");
    await expect(page.getByRole("textbox", { name: "Describe a task to start in repo…" })).toBeVisible();

    await toggle.click();
    const prompt = page.getByRole("textbox", { name: "Ask anything…" });
    await prompt.fill("What does git rerere do?");
    await page.getByRole("button", { name: "Send" }).click();
    await expect.poll(() => socket.calls("create_quick_chat")).toEqual([{ initPrompt: "What does git rerere do?" }]);
    expect(socket.calls("create_workspace")).toEqual([]);
    await expect(
      sidebar(page).getByRole("region", { name: "Quick chats" }).getByRole("listitem").getByRole("button").first(),
    ).toHaveAttribute("aria-current", "page");
  });

  test("with no projects the prompt starts a quick chat and Ctrl+K does nothing", async ({ page, core }) => {
    const socket = await PageSocket.attach(page);
    await core.openApp(page);

    await expect(page.getByText("No projects yet — your prompt starts a context-free quick chat.")).toBeVisible();
    await expect(page.getByRole("button", { name: "Add project", exact: true })).toBeVisible();
    await expect(page.getByRole("button", { name: "Quick chat", exact: true })).toHaveCount(0);
    const prompt = page.getByRole("textbox", { name: "Ask anything…" });
    await page.keyboard.press("Control+k");
    await expect(prompt).toBeVisible();

    await prompt.press("Enter");
    await prompt.fill("   ");
    await prompt.press("Enter");
    await prompt.fill("Explain rebase");
    // An input method's Enter picks its candidate; it does not send.
    await prompt.dispatchEvent("keydown", { key: "Enter", code: "Enter", isComposing: true, bubbles: true });
    await expect(prompt).toHaveValue("Explain rebase");
    await prompt.press("Enter");
    await expect.poll(() => socket.calls("create_quick_chat")).toEqual([{ initPrompt: "Explain rebase" }]);
  });
});

test.describe("the review inbox", () => {
  test("without an account it offers to connect one", async ({ page, core }) => {
    await core.openApp(page);
    await expect(page.getByText("Connect a GitHub account")).toBeVisible();
    await expect(page.getByText("See pull requests waiting on your review, right here.")).toBeVisible();
    await expect(page.getByRole("button", { name: "Refresh" })).toHaveCount(0);
    await page.getByRole("button", { name: "Connect GitHub" }).click();
    await expect(page.getByRole("dialog", { name: "Settings" }).getByRole("tab", { name: "Accounts", selected: true })).toBeVisible();
  });

  test("lists what GitHub reports, checks out a project's pull request, opens only web addresses", async ({
    page,
    core,
    makeRepo,
  }) => {
    const repo = makeRepo();
    const project = await prepare(page, core, (helper) => addProject(helper, repo));
    // GitHub cannot be reached here: it is the one peer faked, by answering for the core.
    const item = (number: number, title: string, patch: Record<string, unknown>) => ({
      id: `acme/repo#${number}`,
      accountId: "github.com/me",
      repo: "acme/repo",
      number,
      title,
      url: `https://github.com/acme/repo/pull/${number}`,
      author: "ana",
      authorAvatar: null,
      reason: "review_requested",
      headRef: `topic-${number}`,
      rollup: "success",
      isDraft: false,
      updatedAt: "2024-05-01T10:00:00Z",
      projectId: project.id,
      ...patch,
    });
    const socket = await PageSocket.attach(page);
    socket.answer("github_list_accounts", () => ({
      ok: [{ id: "github.com/me", host: "github.com", login: "me", name: null, avatarUrl: null, orgs: ["me"], active: true, status: null }],
    }));
    socket.answer("github_review_inbox", () => ({
      ok: [
        item(12, "Fix the parser", { isDraft: true }),
        item(40, "Elsewhere", { repo: "other/thing", reason: "assigned", projectId: null, rollup: "failure" }),
        item(41, "Odd link", { url: "file:///etc/passwd", projectId: null, rollup: "pending" }),
      ],
    }));
    socket.answer("resync_github", () => ({ ok: null }));
    socket.answer("github_refresh_review_inbox", () => ({ ok: null }));
    socket.answer("open_external", () => ({ ok: null }));
    socket.answer("create_workspace_from_pr", () => ({ err: "a workspace for PR #12 already exists" }));
    await page.goto(core.origin + "/");

    const list = page.getByRole("list", { name: "Pull requests waiting on your review" });
    const items = list.getByRole("listitem");
    await expect(items).toHaveCount(3);
    await expect(items.nth(0)).toContainText("Fix the parserDraft");
    await expect(items.nth(0)).toContainText("acme/repo #12·Review requested·");
    await expect(items.nth(1)).toContainText("other/thing #40·Assigned·");
    await expect(items.nth(1).getByText("not a project")).toBeVisible();
    await expect(items.nth(1).getByRole("button", { name: "Check out" })).toHaveCount(0);
    // Never refreshed in this run: no age to show.
    await expect(page.getByText(/^Updated /)).toHaveCount(0);

    await page.getByRole("button", { name: "Refresh" }).click();
    await expect.poll(() => socket.calls("github_refresh_review_inbox").length).toBe(1);

    await items.nth(0).hover();
    await items.nth(0).getByRole("button", { name: "Check out" }).click();
    await expect(toast(page).filter({ hasText: "Could not check out PR" })).toContainText("a workspace for PR #12 already exists");
    expect(socket.calls("create_workspace_from_pr")).toEqual([{ projectId: project.id, prNumber: 12 }]);

    await items.nth(2).getByRole("button", { name: /Odd link/ }).click();
    await items.nth(0).getByRole("button", { name: /Fix the parser/ }).click();
    await expect.poll(() => socket.calls("open_external")).toEqual([{ path: "https://github.com/acme/repo/pull/12", app: null }]);
  });
});

test("Search finds sessions by project name, says when nothing matches, and opens what is picked", async ({
  page,
  core,
  makeRepo,
}) => {
  const repo = makeRepo();
  const worktree = await prepare(page, core, async (helper) => {
    const project = await addProject(helper, repo);
    await bridgeCall(helper, "create_quick_chat", { initPrompt: null });
    return bridgeCall<Workspace>(helper, "create_workspace", { projectId: project.id, base: null, initPrompt: null });
  });
  await page.goto(core.origin + "/");
  await sidebar(page).getByRole("button", { name: "Search" }).click();

  const field = page.getByRole("searchbox", { name: "Search sessions and projects" });
  await expect(field).toBeFocused();
  const results = page.getByRole("list", { name: "Sessions" }).getByRole("button");
  await expect(results).toHaveText(["sessionQuick chats", "mainrepo", `${worktree.branch}repo`]);
  await field.fill("REPO");
  await expect(results).toHaveText(["mainrepo", `${worktree.branch}repo`]);
  await field.fill("no such thing");
  await expect(page.getByText("No matching sessions.")).toBeVisible();
  await field.fill(worktree.branch!.slice(0, 5));
  await results.first().click();
  await expect(
    sidebar(page).getByRole("listitem").filter({ hasText: worktree.branch! }).getByRole("button").first(),
  ).toHaveAttribute("aria-current", "page");
});

test.describe("without opencode", () => {
  test.use({ opencode: false });

  test("Welcome shows git as found and opencode with its install hint", async ({ page, core }) => {
    await core.openApp(page);
    await expect(page.getByRole("heading", { name: "Welcome to Grovekeep" })).toBeVisible();
    const gitVersion = execFileSync("git", ["--version"], { encoding: "utf8" }).trim();
    const rows = page.getByRole("listitem");
    await expect(rows).toHaveCount(2);
    await expect(rows.nth(0)).toHaveText("opencodeNot found on PATH. Install with: npm install -g opencode-ai");
    await expect(rows.nth(0).getByRole("img", { name: "missing" })).toBeVisible();
    await expect(rows.nth(1)).toContainText(/^git/);
    await expect(rows.nth(1)).toContainText(gitVersion.replace(/^git version /, ""));
    await expect(rows.nth(1)).toContainText(/ · \/\S*\/git$/);
    await expect(rows.nth(1).getByRole("img", { name: "found" })).toBeVisible();
    await expect(page.getByRole("button", { name: "Re-check" })).toBeEnabled();
  });

  test("an opencode older than the tested one opens the app with a warning, and its failed turn names it", async ({ page, core }) => {
    // An opencode of before the agent mode, first on the core's PATH.
    const opencode = join(core.binDir, "opencode");
    writeFileSync(
      opencode,
      `#!/bin/sh\nif [ "$1" = --version ]; then echo 0.4.2; exit 0; fi\necho 'opencode: unknown command "acp"' >&2\nexit 1\n`,
      { mode: 0o755 },
    );
    const tested = JSON.parse(readFileSync(new URL("../../tests/agent/package.json", import.meta.url), "utf8")).dependencies["opencode-ai"];
    await core.openApp(page);

    const prompt = page.getByRole("textbox", { name: "Ask anything…" });
    await expect(prompt).toBeVisible();
    await expect(page.getByRole("heading", { name: "Welcome to Grovekeep" })).toHaveCount(0);
    await expect(toast(page)).toContainText(`opencode 0.4.2 is older than ${tested}, the version Grovekeep is tested with`);
    await expect(toast(page)).toContainText("Update with: npm install -g opencode-ai");

    await prompt.fill("Explain rebase");
    await prompt.press("Enter");
    const notice = page.locator('[data-slot="system-notice"] p');
    await expect(notice).toHaveText(
      `Turn failed: opencode 0.4.2 at ${opencode} could not start its agent mode (\`opencode acp\`): Internal error: Process exited ` +
        `with exit status: 1: opencode: unknown command "acp"\nGrovekeep is tested with opencode ${tested}; update it with ` +
        "`npm install -g opencode-ai`.",
      { timeout: 30_000 },
    );
    // Its lines stay lines.
    await expect(notice).toHaveCSS("white-space", "pre-wrap");
  });
});
