// Settings, project settings with the OpenCode config editor, and the
// add-account dialog, against the real core. GitHub's API and gh's sign-in are
// faked beneath the core (github.ts); the OpenCode configuration files, the
// registry and the usage switch are real.
import { chmodSync, existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { bridgeCall, expect, test, prepare } from "./fixtures";
import { githubTest } from "./github";
import { PageSocket } from "./page-socket";

type Page = import("@playwright/test").Page;
type ProjectView = {
  id: string;
  name: string;
  default_branch: string | null;
  prompts: Record<string, string | null>;
  workspaces: { id: string }[];
};

const settings = (page: Page) => page.getByRole("dialog", { name: "Settings", exact: true });
const projectSettings = (page: Page) => page.getByRole("dialog", { name: "Project settings" });
const addAccount = (page: Page) => page.getByRole("dialog", { name: "Add a GitHub account" });
const toast = (page: Page) => page.locator(".cn-toast");

function isRunning(pid: number): boolean {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

async function openSettings(page: Page, tab?: string) {
  await expect(page.getByRole("navigation", { name: "Sidebar" })).toBeVisible();
  await page.keyboard.press("Control+,");
  if (tab) await settings(page).getByRole("tab", { name: tab }).click();
  return settings(page);
}

async function openProjectSettings(page: Page, project: string) {
  await page.getByRole("button", { name: `Actions for ${project}` }).click();
  await page.getByRole("menuitem", { name: "Project settings" }).click();
  return projectSettings(page);
}

/** Sets the core up from a page of its own, so the page under test starts with everything in place. */
const storedPrefs = (page: Page) =>
  page.evaluate(() => JSON.parse(localStorage.getItem("grovekeep.prefs") ?? "{}") as Record<string, unknown>);

test.describe("Settings", () => {
  test("each tab shows its body and names the page route", async ({ page, core }) => {
    const socket = await PageSocket.attach(page);
    await core.openApp(page);
    const dialog = await openSettings(page);
    await expect(dialog.getByRole("heading", { name: "General", exact: true })).toBeVisible();

    const bodies = [
      ["Accounts", "No GitHub accounts connected yet."],
      ["Models", "Open a workspace once to load the available models."],
      ["Sessions", "Session defaults and retention is coming soon."],
      ["Themes", "Customize the app's color palette."],
      ["Accessibility", "Accessibility options is coming soon."],
      ["Skills", "Agent skills management is coming soon."],
      ["Experimental", "Experimental features is coming soon."],
      ["Projects", "No projects yet."],
    ] as const;
    for (const [tab, text] of bodies) {
      await dialog.getByRole("tab", { name: tab }).click();
      await expect(dialog.getByRole("tab", { name: tab, selected: true })).toBeVisible();
      await expect(dialog.getByRole("heading", { name: tab, exact: true })).toBeVisible();
      await expect(dialog.getByText(text)).toBeVisible();
      // Without a catalog there is nothing to choose from.
      if (tab === "Models") await expect(dialog.getByText("Default model")).toHaveCount(0);
    }
    await page.keyboard.press("Escape");
    await expect(dialog).toHaveCount(0);

    await expect
      .poll(() => socket.calls("telemetry_pageview").map((a) => a.url))
      .toEqual(["/home", "/settings/general", ...bodies.map(([tab]) => `/settings/${tab.toLowerCase()}`), "/home"]);
  });

  test("General: the usage switch writes and removes the opt-out; storage and apps are this machine's", async ({
    page,
    core,
  }) => {
    // An older version offered macOS terminals; such a choice is not shown as if it worked.
    await page.addInitScript(() => localStorage.setItem("grovekeep.prefs", JSON.stringify({ terminalApp: "iTerm" })));
    // A copy that updates itself, whose switch of automatic checks is the person's.
    const socket = await PageSocket.attach(page);
    socket.answer("shell:updates_blocked", () => ({ ok: null }));
    await core.openApp(page);
    const dialog = await openSettings(page);

    const usage = dialog.getByRole("switch", { name: "Share anonymous usage data" });
    const optOut = join(core.dataDir, "telemetry-opt-out");
    await expect(usage).toBeChecked();
    await expect(usage).toBeEnabled();
    await usage.click();
    await expect(usage).not.toBeChecked();
    await expect.poll(() => existsSync(optOut)).toBe(true);
    expect(await bridgeCall(page, "telemetry_get_enabled")).toBe(false);
    await usage.click();
    await expect(usage).toBeChecked();
    await expect.poll(() => existsSync(optOut)).toBe(false);

    await expect(dialog.getByRole("textbox", { name: "Storage location" })).toHaveValue(join(core.dataDir, "worktrees"));

    await dialog.getByRole("switch", { name: "Automatically check for updates" }).click();
    const terminal = dialog.getByRole("combobox", { name: "Terminal" });
    await expect(terminal).toHaveText("Choose an app");
    await terminal.click();
    await expect(page.getByRole("option")).toHaveText(["Terminal", "Warp", "Ghostty", "Alacritty", "kitty"]);
    await page.getByRole("option", { name: "kitty" }).click();
    await dialog.getByRole("combobox", { name: "Editor / IDE" }).click();
    await expect(page.getByRole("option")).toHaveText([
      "Visual Studio Code",
      "Cursor",
      "Zed",
      "Sublime Text",
      "IntelliJ IDEA",
      "WebStorm",
      "PhpStorm",
    ]);
    await page.getByRole("option", { name: "Zed" }).click();
    await expect(terminal).toHaveText("kitty");
    expect(await storedPrefs(page)).toMatchObject({ autoCheckUpdates: false, terminalApp: "kitty", editorApp: "Zed" });
  });

  test("General: a refused usage switch goes back and says why; an unknown state leaves it usable", async ({
    page,
    core,
  }) => {
    const socket = await PageSocket.attach(page);
    socket.answer("telemetry_get_enabled", () => ({ err: "telemetry is not available" }));
    socket.answer("telemetry_set_enabled", () => ({ err: "the data folder is read-only" }));
    await core.openApp(page);
    const dialog = await openSettings(page);
    const usage = dialog.getByRole("switch", { name: "Share anonymous usage data" });
    await expect(usage).toBeEnabled();
    await usage.click();
    await expect(toast(page)).toContainText("Could not change usage data sharing");
    await expect(toast(page)).toContainText("the data folder is read-only");
    await expect(usage).toBeChecked();
    expect(socket.calls("telemetry_set_enabled")).toEqual([{ enabled: false }]);
  });
});

const CATALOG = [
  { value: "scripted/scripted-model", name: "Scripted/Scripted Model", group: "" },
  { value: "anthropic/claude-sonnet", name: "Anthropic/Claude Sonnet", group: "" },
  { value: "anthropic/claude-haiku", name: "Anthropic/Claude Haiku", group: "" },
  { value: "local-llama", name: "Llama", group: "" },
];

test.describe("Settings > Models", () => {
  test.beforeEach(async ({ page }) => {
    await page.addInitScript(
      (catalog) => localStorage.setItem("grovekeep.prefs", JSON.stringify({ modelCatalog: catalog })),
      CATALOG,
    );
  });

  test("search, Disable all / Enable all and the switches change only the models shown", async ({ page, core }) => {
    await core.openApp(page);
    const dialog = await openSettings(page, "Models");
    // The blocks of the list, each headed by a button that counts its enabled models.
    const groups = dialog.getByRole("group").filter({ has: page.getByRole("button", { name: /enabled$/ }) });
    const group = (name: string) => dialog.getByRole("group", { name });
    const bulk = dialog.getByRole("button", { name: /^(Disable|Enable) all$/ });
    const counter = dialog.getByText(/^\d+\/\d+$/);
    const search = dialog.getByRole("searchbox", { name: "Search models" });

    await expect(groups).toHaveCount(3);
    await expect(group("Scripted").getByRole("button")).toHaveAttribute("aria-expanded", "false");
    await expect(group("Models").getByRole("button")).toContainText("1 of 1 enabled");
    await expect(counter).toHaveText("4/4");
    await expect(bulk).toHaveText("Disable all");

    await group("Anthropic").getByRole("button").click();
    await group("Anthropic").getByRole("switch", { name: "Claude Haiku" }).click();
    await expect(group("Anthropic").getByRole("button")).toContainText("1 of 2 enabled");
    await expect(counter).toHaveText("3/4");
    await expect(bulk).toHaveText("Enable all");

    await search.fill("  CLAUDE ");
    await expect(groups).toHaveCount(1);
    await expect(counter).toHaveText("1/2");
    await bulk.click();
    await expect(counter).toHaveText("2/2");
    await bulk.click();
    await expect(counter).toHaveText("0/2");
    await expect(group("Anthropic").getByRole("button")).toContainText("0 of 2 enabled");
    expect((await storedPrefs(page)).disabledModels).toEqual(["anthropic/claude-sonnet", "anthropic/claude-haiku"]);

    await search.fill("");
    await expect(counter).toHaveText("2/4");
    await expect(group("Scripted").getByRole("button")).toContainText("1 of 1 enabled");
    // A group opened by hand stays open; the others are closed again.
    await expect(group("Scripted").getByRole("switch")).toHaveCount(0);
    await expect(group("Anthropic").getByRole("switch")).toHaveCount(2);

    await search.fill("no such model");
    await expect(dialog.getByText("No models found.")).toBeVisible();
    await expect(counter).toHaveText("0/0");
    await expect(bulk).toBeDisabled();
  });

  test("the default model is written to the global OpenCode config, and Automatic removes it", async ({
    page,
    core,
  }) => {
    const configFile = join(core.configDir, "opencode", "opencode.json");
    const configModel = () => (JSON.parse(readFileSync(configFile, "utf8")) as { model?: string }).model;
    const socket = await PageSocket.attach(page);
    await core.openApp(page);
    const dialog = await openSettings(page, "Models");
    const select = dialog.getByRole("combobox", { name: "Default model" });

    await expect(select).toHaveText("Scripted Model");
    await select.click();
    await expect(page.getByRole("group", { name: "Anthropic" }).getByRole("option")).toHaveText([
      "Claude Sonnet",
      "Claude Haiku",
    ]);
    await page.getByRole("option", { name: "Claude Sonnet" }).click();
    await expect.poll(configModel).toBe("anthropic/claude-sonnet");

    await select.click();
    await page.getByRole("option", { name: "Automatic (opencode default)" }).click();
    await expect.poll(configModel).toBeUndefined();
    expect(socket.calls("set_default_model")).toEqual([{ model: "anthropic/claude-sonnet" }, { model: "" }]);
    // The rest of the user's configuration stays.
    expect(JSON.parse(readFileSync(configFile, "utf8"))).toHaveProperty("provider.scripted");

    await dialog.getByRole("tab", { name: "General" }).click();
    await dialog.getByRole("tab", { name: "Models" }).click();
    await expect(select).toHaveText("Automatic (opencode default)");
  });

  test("a default model the core cannot write is reported and not shown as chosen", async ({ page, core }) => {
    const configFile = join(core.configDir, "opencode", "opencode.json");
    const commented = '// my settings\n{ "model": "local-llama" }\n';
    writeFileSync(configFile, commented);
    await core.openApp(page);
    const dialog = await openSettings(page, "Models");
    const select = dialog.getByRole("combobox", { name: "Default model" });
    // Comments are not plain JSON, so the core cannot tell which model is the default.
    await expect(select).toHaveText("Automatic (opencode default)");

    await select.click();
    await page.getByRole("option", { name: "Claude Haiku" }).click();
    await expect(toast(page)).toContainText("Could not set the default model");
    await expect(toast(page)).toContainText(`${configFile} isn't plain JSON`);
    await expect(select).toHaveText("Automatic (opencode default)");
    expect(readFileSync(configFile, "utf8")).toBe(commented);
  });
});

test("Themes: pointing or focusing previews, leaving restores, a click selects", async ({ page, core }) => {
  await core.openApp(page);
  const dialog = await openSettings(page, "Themes");
  const html = page.locator("html");
  const current = dialog.getByRole("region", { name: "Current theme" });

  await dialog.getByRole("button", { name: "Dracula" }).hover();
  await expect(html).toHaveAttribute("data-theme", "dracula");
  await expect(current).toContainText("Github Co-pilot Dark");
  await dialog.getByRole("heading", { name: "Themes", exact: true }).hover();
  await expect(html).toHaveAttribute("data-theme", "github-copilot-dark");

  await dialog.getByRole("button", { name: "GitHub Light" }).hover();
  await expect(html).toHaveAttribute("data-theme", "github-light");
  await expect(html).not.toHaveClass(/\bdark\b/);
  await page.mouse.move(4, 4);
  await expect(html).toHaveAttribute("data-theme", "github-copilot-dark");
  await expect(html).toHaveClass(/\bdark\b/);

  await dialog.getByRole("button", { name: "Tokyo Night" }).focus();
  await expect(html).toHaveAttribute("data-theme", "tokyo-night");
  await dialog.getByRole("tab", { name: "Themes" }).focus();
  await expect(html).toHaveAttribute("data-theme", "github-copilot-dark");

  await dialog.getByRole("button", { name: "Dracula" }).click();
  await expect(dialog.getByRole("button", { name: "Dracula" })).toHaveAttribute("aria-pressed", "true");
  await expect(dialog.getByRole("button", { name: "Github Co-pilot Dark" })).toHaveAttribute("aria-pressed", "false");
  await expect(current).toContainText("Dracula");
  expect(await page.evaluate(() => localStorage.getItem("grovekeep.theme"))).toBe("dracula");

  await dialog.getByRole("button", { name: "Nord" }).hover();
  await expect(html).toHaveAttribute("data-theme", "nord");
  await page.keyboard.press("Escape");
  await expect(dialog).toHaveCount(0);
  await expect(html).toHaveAttribute("data-theme", "dracula");
});

test("Projects: removing asks nothing and the list follows; Add project registers the picked folder", async ({
  page,
  core,
  makeRepo,
}) => {
  const first = makeRepo();
  const second = makeRepo();
  await prepare(page, core, (helper) => bridgeCall(helper, "add_project", { path: first.path }));
  const socket = await PageSocket.attach(page);
  socket.answer("shell:pick_folder", () => ({ ok: second.path }));
  await page.goto(core.origin + "/");
  const dialog = await openSettings(page, "Projects");
  const rows = dialog.getByRole("listitem");

  await expect(rows).toHaveCount(1);
  await expect(rows.first()).toContainText(first.path);
  await dialog.getByRole("button", { name: "Add project" }).click();
  await expect(rows).toHaveCount(2);
  await expect(rows.nth(1)).toContainText(second.path);

  await rows.filter({ hasText: first.path }).getByRole("button", { name: "Remove project" }).click();
  await expect(rows).toHaveCount(1);
  await expect(rows.first()).toContainText(second.path);
  expect((await bridgeCall<ProjectView[]>(page, "list_projects")).map((p) => p.name)).toEqual(["repo"]);
  expect(existsSync(join(first.path, ".git"))).toBe(true);

  await rows.getByRole("button", { name: "Remove project" }).click();
  await expect(dialog.getByText("No projects yet.")).toBeVisible();
});

test.describe("Project settings", () => {
  test("Save changes renames; a blank name or branch keeps the stored one; Auto-detect sends the empty id", async ({
    page,
    core,
    makeRepo,
  }) => {
    const repo = makeRepo();
    const project = await prepare(page, core, (helper) =>
      bridgeCall<ProjectView>(helper, "add_project", { path: repo.path }),
    );
    const socket = await PageSocket.attach(page);
    await page.goto(core.origin + "/");
    await (await openSettings(page, "Projects")).getByRole("button", { name: "Settings" }).click();
    await expect(settings(page)).toHaveCount(0);
    const dialog = projectSettings(page);
    const stored = async () => (await bridgeCall<ProjectView[]>(page, "list_projects"))[0]!;

    await expect(dialog.getByRole("textbox", { name: "Path" })).toHaveValue(repo.path);
    await expect(dialog.getByRole("combobox", { name: "GitHub account" })).toHaveText("Auto-detect (none found)");
    const name = dialog.getByRole("textbox", { name: "Project name" });
    const branch = dialog.getByRole("textbox", { name: "Base branch" });
    await expect(name).toHaveValue("repo");
    await expect(branch).toHaveValue("main");

    await name.fill("webapp");
    await dialog.getByRole("button", { name: "Save changes" }).click();
    await expect(toast(page)).toContainText("Project settings saved");
    expect((await stored()).name).toBe("webapp");
    await expect(dialog.getByTitle("webapp")).toBeVisible();

    await name.fill("   ");
    await branch.fill("");
    await dialog.getByRole("button", { name: "Save changes" }).click();
    await expect.poll(() => socket.calls("update_project").length).toBe(2);
    expect(socket.calls("update_project")[1]).toEqual({
      projectId: project.id,
      update: { name: "webapp", default_model_key: null, account_id: "" },
    });
    await expect(name).toHaveValue("webapp");
    await expect(branch).toHaveValue("main");
    expect(await stored()).toMatchObject({ name: "webapp", default_branch: "main" });
  });

  test("Prompts: Save prompts sends all five; edits not saved go with a General save; all survive a restart", async ({
    page,
    core,
    makeRepo,
  }) => {
    const repo = makeRepo();
    const project = await prepare(page, core, (helper) =>
      bridgeCall<ProjectView>(helper, "add_project", { path: repo.path }),
    );
    const builtIn = project.prompts;
    const socket = await PageSocket.attach(page);
    await page.goto(core.origin + "/");
    let dialog = await openProjectSettings(page, "repo");
    await dialog.getByRole("tab", { name: "Prompts" }).click();

    await expect(dialog.getByRole("textbox", { name: "Commit changes" })).toHaveValue(builtIn.commit!);
    await dialog.getByRole("textbox", { name: "Commit changes" }).fill("Commit it small.");
    const push = dialog.getByRole("textbox", { name: "Push branch" });
    await push.fill("");
    await expect(push).toHaveAttribute("placeholder", "Default push branch prompt…");
    await dialog.getByRole("button", { name: "Save prompts" }).click();
    await expect(toast(page)).toContainText("Project settings saved");
    const saved = { ...builtIn, commit: "Commit it small.", push: "" };
    expect(socket.calls("update_project")).toEqual([{ projectId: project.id, update: { prompts: saved } }]);

    await dialog.getByRole("textbox", { name: "Merge into base" }).fill("never saved");
    await dialog.getByRole("tab", { name: "General" }).click();
    await dialog.getByRole("button", { name: "Save changes" }).click();
    await expect.poll(() => socket.calls("update_project").length).toBe(2);
    await dialog.getByRole("tab", { name: "Prompts" }).click();
    await expect(dialog.getByRole("textbox", { name: "Merge into base" })).toHaveValue(builtIn.merge!);

    await page.keyboard.press("Escape");
    await core.restart();
    await page.goto(core.bootUrl);
    dialog = await openProjectSettings(page, "repo");
    await dialog.getByRole("tab", { name: "Prompts" }).click();
    await expect(dialog.getByRole("textbox", { name: "Commit changes" })).toHaveValue("Commit it small.");
    await expect(dialog.getByRole("textbox", { name: "Push branch" })).toHaveValue("");
    await expect(dialog.getByRole("textbox", { name: "Initialize workspace" })).toHaveValue(builtIn.init_workspace!);
  });

  test("OpenCode config: a late answer for another scope is dropped; comments survive a round trip", async ({
    page,
    core,
    makeRepo,
  }) => {
    const commented = '{\n  // keep this\n  "$schema": "https://opencode.ai/config.json",\n  "share": "disabled", // and this\n}\n';
    const repo = makeRepo({ files: { "opencode.json": commented } });
    const projectFile = join(repo.path, "opencode.json");
    const globalFile = join(core.configDir, "opencode", "opencode.json");
    await prepare(page, core, (helper) => bridgeCall(helper, "add_project", { path: repo.path }));
    const socket = await PageSocket.attach(page);
    await page.goto(core.origin + "/");
    const dialog = await openProjectSettings(page, "repo");

    const release = socket.hold("read_config");
    await dialog.getByRole("tab", { name: "OpenCode config" }).click();
    await expect(dialog.getByRole("heading", { name: "OpenCode config" })).toBeVisible();
    const editor = dialog.getByRole("textbox", { name: "Config file" });
    const save = dialog.getByRole("button", { name: "Save", exact: true });
    await expect(save).toBeDisabled();
    await expect(dialog.getByRole("button", { name: "Save & restart" })).toBeDisabled();

    // The global file comes at once, while the project's is still on its way.
    const globalText = readFileSync(globalFile, "utf8");
    socket.answer("read_config", (args) =>
      args.scope === "global" ? { ok: { path: globalFile, content: globalText, exists: true } } : undefined,
    );
    await dialog.getByRole("radio", { name: "Global" }).click();
    await expect(editor).toHaveValue(globalText);
    release();
    const projectRead = socket.sent.find((m) => m.cmd === "read_config" && m.args?.scope === "project")!;
    await socket.until(() => socket.received.some((m) => m.id === projectRead.id));
    await page.waitForTimeout(200);
    await expect(editor).toHaveValue(globalText);
    await expect(dialog.getByText(globalFile)).toBeVisible();
    socket.answer("read_config", () => undefined);

    await dialog.getByRole("radio", { name: "Project" }).click();
    await expect(editor).toHaveValue(commented);
    await expect(dialog.getByText(projectFile)).toBeVisible();
    const edited = commented.replace('"disabled"', '"manual"') + "// the end\n";
    await editor.fill(edited);
    await save.click();
    await expect(toast(page)).toContainText("Saved");
    expect(readFileSync(projectFile, "utf8")).toBe(edited);
    expect(readFileSync(globalFile, "utf8")).toBe(globalText);
  });

  test("Save & restart restarts the server of this project's workspace, whichever session is open", async ({
    page,
    core,
    makeRepo,
  }) => {
    const mine = makeRepo();
    const other = makeRepo();
    const project = await prepare(page, core, async (helper) => {
      const project = await bridgeCall<ProjectView>(helper, "add_project", { path: mine.path });
      const second = await bridgeCall<ProjectView>(helper, "add_project", { path: other.path });
      await bridgeCall(helper, "update_project", { projectId: second.id, update: { name: "other" } });
      return project;
    });
    const socket = await PageSocket.attach(page);
    await page.goto(core.origin + "/");
    const bar = page.getByRole("navigation", { name: "Sidebar" });
    await bar.getByRole("region", { name: "other" }).getByRole("button", { name: "main" }).click();
    await expect(page.getByRole("heading", { name: "other / main" })).toBeVisible();

    const dialog = await openProjectSettings(page, "repo");
    await dialog.getByRole("tab", { name: "OpenCode config" }).click();
    await expect(dialog.getByText(join(mine.path, "opencode.json"))).toBeVisible();
    const editor = dialog.getByRole("textbox", { name: "Config file" });
    await expect(editor).toHaveAttribute("placeholder", /"\$schema"/);
    await editor.fill('{ "share": "disabled" }\n');
    await dialog.getByRole("button", { name: "Save & restart" }).click();
    await expect(toast(page)).toContainText("Saved & restarted", { timeout: 30_000 });

    const base = project.workspaces[0]!.id;
    expect(socket.calls("restart_server")).toEqual([{ workspaceId: base }]);
    expect(readFileSync(join(mine.path, "opencode.json"), "utf8")).toBe('{ "share": "disabled" }\n');
    expect(existsSync(join(other.path, "opencode.json"))).toBe(false);
    expect(await bridgeCall(page, "server_status", { workspaceId: base })).toMatchObject({ workspace_id: base });
  });
});

// GitHub's API and gh are faked beneath the core (github.ts); the page talks to the real core.
githubTest.describe("GitHub accounts", () => {
  const test = githubTest;
  type LoginEvent = { loginId?: string; phase?: string };
  /** The login ids the core answered the page's browser sign-ins with, in order (undefined: not yet). */
  const loginIds = (socket: PageSocket) =>
    socket.sent
      .filter((m) => m.cmd === "github_start_device_login")
      .map((m) => socket.received.find((r) => r.id === m.id)?.ok as string | undefined);
  /** Whether the core's `github:login` event of that attempt and phase has gone to the page. */
  const loginEventSent = (socket: PageSocket, loginId: string | undefined, phase: string) =>
    socket.received.some(
      (m) => m.event === "github:login" && (m.payload as LoginEvent).loginId === loginId && (m.payload as LoginEvent).phase === phase,
    );
  // The page handles a frame before its next animation frame; give it one.
  const handled = (page: Page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(null))));

  test("rows show their state; only the notice's Remove removes, and Settings stays open", async ({ page, core, github }) => {
    const gh = github.gh(core);
    github.storeAccounts(core, [
      { login: "alice", name: "Alice Liddell", token: "gho_alice" },
      { login: "bob", token: "gho_bob", status: { kind: "needs_reauth" } },
      { login: "carol", host: "ghe.example.com", token: "gho_carol", status: { kind: "error", message: "token revoked by an administrator" } },
    ]);
    await core.restart();
    const socket = await PageSocket.attach(page);
    await core.openApp(page);
    const dialog = await openSettings(page, "Accounts");
    const row = (login: string) => dialog.getByRole("listitem", { name: `@${login}` });

    await expect(dialog.getByRole("listitem")).toHaveCount(3);
    await expect(row("alice")).toContainText("Alice Liddell");
    await expect(row("alice")).toContainText("@alice · github.com");
    await expect(row("alice")).not.toContainText("Sign-in required");
    await expect(row("bob")).toContainText("Sign-in required");
    await expect(row("carol")).toContainText("token revoked by an administrator");
    await expect(row("carol")).toContainText("@carol · ghe.example.com");

    await row("bob").getByRole("button", { name: "Remove account" }).click();
    await expect(toast(page)).toContainText("Remove @bob?");
    // A remove sent by the first click would have gone out before its notice was drawn.
    await handled(page);
    expect(socket.calls("github_remove_account")).toEqual([]);
    await toast(page).getByRole("button", { name: "Remove" }).click();
    await expect(row("bob")).toHaveCount(0);
    expect(socket.calls("github_remove_account")).toEqual([{ accountId: "github.com/bob" }]);
    await expect(dialog).toBeVisible();
    await expect(dialog.getByRole("listitem")).toHaveCount(2);

    // The core signed bob out of gh and dropped his gh folder before it told the page.
    const bobFolder = join(core.dataDir, "github", "gh", "github.com-bob");
    expect(gh.calls().filter((c) => c.startsWith("auth logout"))).toEqual([
      `auth logout --hostname github.com | GH_CONFIG_DIR=${bobFolder}`,
    ]);
    expect(existsSync(bobFolder)).toBe(false);
  });

  test("token: blank keeps Add account off; sent trimmed with the host as typed; a refusal never shows the token", async ({
    page,
    core,
    github,
  }) => {
    const gh = github.gh(core);
    github.api.user("ghp_e2eSecret", { login: "dave" });
    const socket = await PageSocket.attach(page);
    await core.openApp(page);
    const dialog = await openSettings(page, "Accounts");
    await expect(dialog.getByText("No GitHub accounts connected yet.")).toBeVisible();
    await dialog.getByRole("button", { name: "Add account" }).click();
    const add = addAccount(page);
    await add.getByRole("button", { name: "Paste a personal access token instead" }).click();

    const token = add.getByRole("textbox", { name: "Personal access token" });
    const submit = add.getByRole("button", { name: "Add account" });
    await expect(token).toHaveAttribute("type", "password");
    await expect(token).toBeFocused();
    await token.fill("   ");
    await expect(submit).toBeDisabled();

    // gh repeats what it was given when it refuses it.
    gh.refuseTokens(true);
    await add.getByRole("textbox", { name: "Host" }).fill("ghe.example.com ");
    await token.fill("  ghp_e2eSecret  ");
    await submit.click();
    await expect(toast(page)).toContainText("Could not add account");
    await expect(toast(page)).toContainText("HTTP 401: Bad credentials for");
    await expect(toast(page)).not.toContainText("ghp_e2eSecret");
    expect(socket.calls("github_add_account_with_token")).toEqual([
      { host: "ghe.example.com ", token: "ghp_e2eSecret", loginId: expect.stringMatching(/^token-/) },
    ]);
    expect(gh.calls().filter((c) => c.includes("--with-token"))).toEqual([
      expect.stringMatching(/^auth login --hostname ghe\.example\.com  --git-protocol https --with-token \| /),
    ]);
    await expect(token).toHaveValue("  ghp_e2eSecret  ");
    await expect(submit).toBeEnabled();

    gh.refuseTokens(false);
    await submit.click();
    await expect(toast(page).filter({ hasText: "GitHub account added" })).toBeVisible();
    await expect(add).toHaveCount(0);
    await expect(dialog.getByRole("listitem", { name: "@dave" })).toContainText("@dave · ghe.example.com");
    // The core asked GitHub whose token gh was given.
    expect(github.api.requests).toContainEqual({ method: "GET", path: "/user", token: "ghp_e2eSecret" });
    expect(await page.evaluate(() => JSON.stringify(localStorage))).not.toContain("ghp_e2eSecret");

    await dialog.getByRole("button", { name: "Add account" }).click();
    await expect(add.getByRole("textbox", { name: "Host" })).toHaveValue("github.com");
    await add.getByRole("button", { name: "Paste a personal access token instead" }).click();
    await expect(token).toHaveValue("");
  });

  test("token: closing the dialog ends a sign-in that gh never finishes, and no account comes of it", async ({ page, core, github }) => {
    // A gh that takes the token and never hears back from the host.
    const gh = github.gh(core);
    gh.hangTokens();
    const socket = await PageSocket.attach(page);
    await core.openApp(page);
    const dialog = await openSettings(page, "Accounts");
    await dialog.getByRole("button", { name: "Add account" }).click();
    const add = addAccount(page);
    await add.getByRole("button", { name: "Paste a personal access token instead" }).click();
    await add.getByRole("textbox", { name: "Personal access token" }).fill("ghp_neverAnswered");
    await add.getByRole("button", { name: "Add account" }).click();
    await expect.poll(() => gh.hangingTokenPid(), { timeout: 30_000 }).not.toBeNull();
    const pid = gh.hangingTokenPid()!;

    await page.keyboard.press("Escape");
    await expect(add).toHaveCount(0);
    const [sent] = socket.calls("github_add_account_with_token");
    expect(socket.calls("github_cancel_login")).toEqual([{ loginId: sent!.loginId }]);
    // gh is ended, the command answers its cancel, and nothing is said about it.
    await expect.poll(() => isRunning(pid), { timeout: 15_000 }).toBe(false);
    const answered = socket.sent.find((m) => m.cmd === "github_add_account_with_token")!;
    await socket.until(() => socket.received.some((m) => m.id === answered.id));
    expect(socket.received.find((m) => m.id === answered.id)).toEqual({ id: answered.id, err: "the sign-in was cancelled" });
    await expect(toast(page)).toHaveCount(0);
    expect(await bridgeCall(page, "github_list_accounts")).toEqual([]);
  });

  test("browser sign-in: the code shows once the attempt is known, stays while polling, and success closes", async ({
    page,
    core,
    github,
  }) => {
    // The desktop's opener, standing in for the browser.
    const opened = join(core.root, "opened.txt");
    writeFileSync(join(core.binDir, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$*" >> '${opened}'\n`);
    chmodSync(join(core.binDir, "xdg-open"), 0o755);
    const gh = github.gh(core);
    github.api.user("gho_alice", { login: "alice", name: "Alice Liddell" });
    const socket = await PageSocket.attach(page);
    await core.openApp(page);
    const dialog = await openSettings(page, "Accounts");
    await dialog.getByRole("button", { name: "Add account" }).click();
    const add = addAccount(page);

    // The core's first word on the attempt comes before the page knows the attempt's name.
    const release = socket.hold("github_start_device_login");
    await add.getByRole("button", { name: "Sign in with GitHub" }).click();
    await expect(add.getByText("Starting sign-in…")).toBeVisible();
    await expect.poll(() => socket.calls("github_start_device_login")).toEqual([{ host: "github.com" }]);
    await expect.poll(() => gh.webPid(1)).not.toBeNull();
    await socket.until(() => socket.received.some((m) => m.event === "github:login" && (m.payload as LoginEvent).phase === "starting"));
    await handled(page);
    await expect(add.getByText("Starting sign-in…")).toBeVisible();
    release();
    await socket.until(() => loginIds(socket)[0] !== undefined);
    const [loginId] = loginIds(socket);

    gh.showCode(1, "WDJB-MJHT");
    await expect(add.getByText("Enter this code at github.com to authorize Grovekeep:")).toBeVisible();
    await expect(add.getByLabel("Device code")).toHaveText("WDJB-MJHT");
    await socket.until(() => loginEventSent(socket, loginId, "polling"));
    await handled(page);
    await expect(add.getByText("Waiting for you to authorize…")).toBeVisible();
    await expect(add.getByLabel("Device code")).toHaveText("WDJB-MJHT");

    await add.getByRole("link", { name: "Open GitHub" }).click();
    await expect.poll(() => existsSync(opened) && readFileSync(opened, "utf8")).toBe("https://github.com/login/device\n");

    gh.authorize(1, "gho_alice");
    await expect(add.getByText("Signed in as @alice.")).toBeVisible();
    await expect(add).toHaveCount(0);
    await expect(dialog).toBeVisible();
    await expect(dialog.getByRole("listitem", { name: "@alice" })).toContainText("Alice Liddell");
    expect(socket.calls("github_cancel_login")).toEqual([]);
  });

  test("browser sign-in: closing cancels an unfinished attempt, even one still starting, but not a failed one", async ({
    page,
    core,
    github,
  }) => {
    const gh = github.gh(core);
    const socket = await PageSocket.attach(page);
    await core.openApp(page);
    const dialog = await openSettings(page, "Accounts");
    const add = addAccount(page);
    const cancels = () => socket.calls("github_cancel_login").map((a) => a.loginId);

    // With the code on screen.
    await dialog.getByRole("button", { name: "Add account" }).click();
    await add.getByRole("textbox", { name: "Host" }).fill("ghe.example.com");
    await add.getByRole("button", { name: "Sign in with GitHub" }).click();
    await expect.poll(() => gh.webPid(1)).not.toBeNull();
    gh.showCode(1, "AAAA-1111");
    await expect(add.getByText("Enter this code at ghe.example.com to authorize Grovekeep:")).toBeVisible();
    await page.keyboard.press("Escape");
    await expect(add).toHaveCount(0);
    await expect(dialog).toBeVisible();
    await expect.poll(cancels).toEqual(loginIds(socket));
    // The core ends its gh.
    await expect.poll(() => isRunning(gh.webPid(1)!), { timeout: 15_000 }).toBe(false);

    // Before the core has named the attempt: it is cancelled as soon as it has a name.
    const release = socket.hold("github_start_device_login");
    await dialog.getByRole("button", { name: "Add account" }).click();
    await add.getByRole("button", { name: "Sign in with GitHub" }).click();
    await expect.poll(() => gh.webPid(2)).not.toBeNull();
    await page.keyboard.press("Escape");
    await expect(add).toHaveCount(0);
    release();
    await expect.poll(() => loginIds(socket)[1]).toBeDefined();
    await expect.poll(cancels).toEqual(loginIds(socket));
    await expect.poll(() => isRunning(gh.webPid(2)!), { timeout: 15_000 }).toBe(false);

    // A failed attempt, tried again; the earlier one is over and is not cancelled.
    await dialog.getByRole("button", { name: "Add account" }).click();
    await add.getByRole("textbox", { name: "Host" }).fill("");
    await add.getByRole("button", { name: "Sign in with GitHub" }).click();
    await expect.poll(() => gh.webPid(3)).not.toBeNull();
    gh.fail(3, "");
    await expect(add.getByText("GitHub sign-in failed")).toBeVisible();
    await add.getByRole("button", { name: "Try again" }).click();
    await expect(add.getByText("Starting sign-in…")).toBeVisible();
    await expect.poll(() => gh.webPid(4)).not.toBeNull();
    await expect.poll(() => loginIds(socket)[3]).toBeDefined();

    // A sign-in begun elsewhere on the same core: its code goes to every listener, and is not shown here.
    const elsewhere = await page.context().newPage();
    await elsewhere.goto(core.origin + "/");
    const otherId = await bridgeCall<string>(elsewhere, "github_start_device_login", { host: "github.com" });
    await expect.poll(() => gh.webPid(5)).not.toBeNull();
    gh.showCode(5, "OTHR-CODE");
    await socket.until(() => loginEventSent(socket, otherId, "awaitingCode"));
    await handled(page);
    await expect(add.getByText("Starting sign-in…")).toBeVisible();
    await expect(add.getByText("OTHR-CODE")).toHaveCount(0);
    await bridgeCall(elsewhere, "github_cancel_login", { loginId: otherId });
    await elsewhere.close();

    gh.fail(4, "no such device");
    await expect(add.getByText("no such device")).toBeVisible();
    await page.keyboard.press("Escape");
    await expect(add).toHaveCount(0);
    await handled(page);

    expect(socket.calls("github_start_device_login").map((a) => a.host)).toEqual(["ghe.example.com", "github.com", "", ""]);
    expect(gh.calls().filter((c) => c.includes("--web")).map((c) => c.split(" ")[3])).toEqual([
      "ghe.example.com",
      "github.com",
      "github.com",
      "github.com",
      "github.com",
    ]);
    await expect.poll(() => cancels()).toEqual(loginIds(socket).slice(0, 2));
  });
});
