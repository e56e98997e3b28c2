// Where the keyboard focus goes when something it was on goes away, against the real core, real
// git and the real agent: every dialog and menu gives it back to the control that opened it (or,
// when that control went with it, to the nearest place that is still there), and so do the
// sidebar's collapse, its "Show sidebar" button and a permission card once it is answered.
import { writeFileSync } from "node:fs";
import { join } from "node:path";

import type { Locator, Page } from "@playwright/test";

import { bridgeCall, expect, prepare, test, type AppCore, type Repo } from "./fixtures";

type Workspace = { id: string; branch: string; path: string };
type ProjectView = { id: string; workspaces: Workspace[] };

const sidebar = (page: Page) => page.getByRole("navigation", { name: "Sidebar" });
const project = (page: Page) => sidebar(page).getByRole("region", { name: "repo", exact: true });
const row = (page: Page, branch: string) => sidebar(page).getByRole("listitem").filter({ hasText: branch });
const composer = (page: Page) => page.getByRole("combobox", { name: "Ask the agent…" });
const main = (page: Page) => page.getByRole("main");

/**
 * A project with its checkout and two worktrees, the first holding an uncommitted file and its
 * session open. Named already, so that the chat's first message renames neither it nor its branch.
 */
async function openWorktree(page: Page, core: AppCore, repo: Repo) {
  const [worktree, spare] = await prepare(page, core, async (helper) => {
    const { id } = await bridgeCall<ProjectView>(helper, "add_project", { path: repo.path });
    const create = () => bridgeCall<Workspace>(helper, "create_workspace", { projectId: id, base: null, initPrompt: null });
    const created = [await create(), await create()];
    await bridgeCall(helper, "rename_workspace", { workspaceId: created[0]!.id, name: "Focus work" });
    return created;
  });
  writeFileSync(join(worktree.path, "notes.txt"), "draft\n");
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.addInitScript(() => localStorage.setItem("grovekeep.prefs", JSON.stringify({ changesPanelOpen: true, changesPanelWidthPx: 560 })));
  await page.goto(core.origin + "/");
  await row(page, worktree.branch).getByRole("button", { name: worktree.branch }).click();
  await expect(page.getByRole("heading", { name: "repo / Focus work" })).toBeVisible();
  return { worktree: worktree!, spare: spare! };
}

/**
 * Waits for the dialog or menu to finish appearing. The dialog library hands Escape to the
 * topmost layer only once every layer has redrawn after the newest opened; a key pressed within
 * those few milliseconds reaches the layer below too, which no person types that fast.
 */
async function settled(shown: Locator) {
  await expect(shown).toBeVisible();
  await shown.evaluate((element) => Promise.all(element.getAnimations().map((a) => a.finished)));
}

/** Presses Enter on a control, as a keyboard user opens it. */
async function activate(control: Locator) {
  await control.focus();
  await control.press("Enter");
}

/** Opens a menu from its trigger and picks one entry (in a submenu when `sub` names it). */
async function pickFromMenu(page: Page, trigger: Locator, item: string, sub?: string) {
  await activate(trigger);
  const menu = page.getByRole("menu");
  if (sub) {
    await menu.getByRole("menuitem", { name: sub }).focus();
    await page.keyboard.press("ArrowRight");
  }
  await activate(page.getByRole("menuitem", { name: item, exact: true }));
}

interface FocusCase {
  name: string;
  /** Opens the dialog or menu; resolves to what should hold the focus once Escape closed it. */
  open: (page: Page) => Promise<Locator>;
  /** The dialog or menu it opened. */
  shows: (page: Page) => Locator;
}

test("every dialog and menu gives the focus back to its opener when Escape closes it", async ({ page, core, makeRepo }) => {
  // One core and one agent for the whole table; each case opens and closes in turn.
  test.setTimeout(120_000);
  const { worktree } = await openWorktree(page, core, makeRepo());
  const projectMenu = () => project(page).getByRole("button", { name: "Actions for repo" });
  const sessionActions = () => row(page, worktree.branch).getByRole("button", { name: "Session actions" });
  const settingsButton = () => sidebar(page).getByRole("button", { name: "Settings", exact: true });
  const dialog = (name: string) => () => page.getByRole("dialog", { name });

  const cases: FocusCase[] = [
    {
      name: "Settings from the sidebar",
      open: async () => (await activate(settingsButton()), settingsButton()),
      shows: dialog("Settings"),
    },
    {
      name: "Settings from Ctrl+comma, typed in the composer",
      open: async () => {
        await composer(page).focus();
        await page.keyboard.press("Control+,");
        return composer(page);
      },
      shows: dialog("Settings"),
    },
    {
      name: "project settings from the project menu",
      open: async () => (await pickFromMenu(page, projectMenu(), "Project settings"), projectMenu()),
      shows: dialog("Project settings"),
    },
    {
      // Settings closes as project settings opens: the focus goes back where Settings' would have.
      name: "project settings from Settings > Projects",
      open: async () => {
        await activate(settingsButton());
        await activate(page.getByRole("tab", { name: "Projects" }));
        await activate(page.getByRole("dialog", { name: "Settings" }).getByRole("button", { name: "Settings" }));
        return settingsButton();
      },
      shows: dialog("Project settings"),
    },
    {
      name: "add account, over Settings",
      open: async () => {
        await activate(settingsButton());
        await activate(page.getByRole("tab", { name: "Accounts" }));
        const add = page.getByRole("dialog", { name: "Settings" }).getByRole("button", { name: "Add account" });
        await activate(add);
        return add;
      },
      shows: dialog("Add a GitHub account"),
    },
    {
      name: "new workspace from the project menu",
      open: async () => (await pickFromMenu(page, projectMenu(), "From branch…", "New session"), projectMenu()),
      shows: dialog("New workspace in repo"),
    },
    {
      name: "checkout from the project menu",
      open: async () => (await pickFromMenu(page, projectMenu(), "From pull request…", "New session"), projectMenu()),
      shows: dialog("Check out a pull request · repo"),
    },
    {
      name: "rename from the session's menu",
      open: async () => (await pickFromMenu(page, sessionActions(), "Rename"), sessionActions()),
      shows: dialog("Rename session"),
    },
    {
      name: "rename from the row's right-click menu",
      open: async () => {
        const rowButton = row(page, worktree.branch).getByRole("button", { name: worktree.branch });
        await rowButton.focus();
        await rowButton.click({ button: "right" });
        await activate(page.getByRole("menuitem", { name: "Rename" }));
        return rowButton;
      },
      shows: dialog("Rename session"),
    },
    {
      name: "Settings from the model picker's Manage models…",
      open: async () => {
        const picker = page.getByRole("button", { name: "Scripted Model" });
        await activate(picker);
        await activate(page.getByRole("button", { name: "Manage models…" }));
        return picker;
      },
      shows: dialog("Settings"),
    },
    {
      name: "discard from the diff card",
      open: async () => {
        const changes = page.getByRole("complementary", { name: "Changes" });
        await changes.getByRole("list", { name: "Changed files" }).getByRole("button", { name: "notes.txt" }).click();
        const discard = changes.getByRole("region", { name: "notes.txt", exact: true }).getByRole("button", { name: "Discard" });
        await activate(discard);
        return discard;
      },
      shows: dialog("Discard changes?"),
    },
    {
      name: "open pull request from the workspace actions",
      open: async () => {
        const more = page.getByRole("button", { name: "More actions" });
        await pickFromMenu(page, more, "Push & open PR");
        return more;
      },
      shows: dialog("Open a pull request"),
    },
    {
      name: "the session's menu",
      open: async () => (await activate(sessionActions()), sessionActions()),
      shows: () => page.getByRole("menu"),
    },
    {
      name: "the project menu",
      open: async () => (await activate(projectMenu()), projectMenu()),
      shows: () => page.getByRole("menu"),
    },
    {
      // After a click the page's focus shows no ring, so the trigger opens no tooltip of its own;
      // the focus moving into the menu must not open its group header's tooltip over the menu,
      // where it would take the Escape (WebKitGTK's script focus never shows the ring).
      name: "the project menu, its trigger focused after a click elsewhere",
      open: async () => {
        await page.getByRole("log", { name: "Conversation" }).click({ position: { x: 8, y: 8 } });
        await activate(projectMenu());
        return projectMenu();
      },
      shows: () => page.getByRole("menu"),
    },
    {
      name: "the new-session menu",
      open: async () => {
        const plus = sidebar(page).getByRole("button", { name: "New session", exact: true });
        await activate(plus);
        return plus;
      },
      shows: () => page.getByRole("menu"),
    },
  ];

  for (const c of cases) {
    await test.step(c.name, async () => {
      const opener = await c.open(page);
      await settled(c.shows(page));
      await page.keyboard.press("Escape");
      await expect(opener).toBeFocused();
      await expect(c.shows(page)).toHaveCount(0);
      // Settings stays open under a dialog it opened; this case's second Escape closes it too.
      if (await page.getByRole("dialog").count()) {
        await page.keyboard.press("Escape");
        await expect(page.getByRole("dialog")).toHaveCount(0);
      }
      await composer(page).focus();
    });
  }
});

test("a control that goes away leaves the focus on the nearest place still there", async ({ page, core, makeRepo }) => {
  // The agent's first turn starts it, which takes a while on a loaded machine.
  test.setTimeout(120_000);
  const { worktree, spare } = await openWorktree(page, core, makeRepo());
  const toggle = sidebar(page).getByRole("button", { name: "Toggle sidebar" });
  const openRow = row(page, worktree.branch).getByRole("button", { name: worktree.branch });

  await test.step("Ctrl+B with the focus in the sidebar: the composer", async () => {
    await openRow.focus();
    await page.keyboard.press("Control+b");
    await expect(sidebar(page)).toBeHidden();
    await expect(composer(page)).toBeFocused();
  });

  await test.step("Show sidebar: the sidebar's first control", async () => {
    await activate(page.getByRole("button", { name: "Show sidebar" }));
    await expect(toggle).toBeFocused();
  });

  await test.step("an answered permission card: the composer", async () => {
    await composer(page).fill("RUN_BASH please");
    await composer(page).press("Enter");
    const card = page.getByRole("log", { name: "Conversation" }).getByRole("group", { name: /echo tool-output-42/ });
    await expect(card).toBeVisible({ timeout: 60_000 });
    await activate(card.getByRole("button", { name: "Allow once" }));
    await expect(card).toHaveCount(0);
    await expect(composer(page)).toBeFocused();
  });

  await test.step("a deleted row: the open session's row", async () => {
    const actions = row(page, spare.branch).getByRole("button", { name: "Session actions" });
    await pickFromMenu(page, actions, "Delete session");
    await expect(row(page, spare.branch)).toHaveCount(0);
    await expect(openRow).toBeFocused();
  });

  await test.step("on Home, Ctrl+B with the focus in the sidebar: the main area", async () => {
    const home = sidebar(page).getByRole("button", { name: "Home" });
    await activate(home);
    // Home takes the focus into its composer as it is drawn; the person goes back to the sidebar.
    await expect(page.getByRole("textbox", { name: "Describe a task to start in repo…" })).toBeFocused();
    await home.focus();
    await page.keyboard.press("Control+b");
    await expect(main(page)).toBeFocused();
    await page.keyboard.press("Control+b");
  });

  await test.step("on Home, the open session deleted anyway from its notice: the main area", async () => {
    const actions = row(page, worktree.branch).getByRole("button", { name: "Session actions" });
    await pickFromMenu(page, actions, "Delete session");
    await activate(page.locator(".cn-toast").getByRole("button", { name: "Delete anyway" }));
    await expect(row(page, worktree.branch)).toHaveCount(0);
    await expect(main(page)).toBeFocused();
  });
});
