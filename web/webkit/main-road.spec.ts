// The way a person goes through the app, in WebKitGTK against the real core, real git and the real
// opencode on the scripted model: Home, a session, a streamed answer, a permission answered (the
// focus stays where typing goes on), the changes panel with a diff and a line comment, and
// Settings; every dialog and every menu gives the focus back to its opener when Escape closes it,
// and a control that goes away (the sidebar hidden and shown again, a deleted session's row) leaves
// the focus on the nearest place still there.
import {
  ANSWER,
  bridge,
  CHANGES,
  COMPOSER,
  expectFocus,
  named,
  openApp,
  openSession,
  reopenWith,
  shot,
  SIDEBAR,
  test,
  TRANSCRIPT,
  turnEnded,
  waitText,
  within,
  type WebKitPage,
} from "./fixtures";

type Workspace = { id: string; branch: string; path: string };

const COMPOSER_FOCUS = "textarea Ask the agent…";

/**
 * Waits until the dialog (or menu) has finished appearing and every layer of the page has come to
 * rest: Escape goes to the topmost layer only then, and a tooltip that opens with the focus on an
 * opener is a layer of its own.
 */
async function settledLayer(page: WebKitPage, css: string) {
  await page.waitFor(
    async (css) => {
      const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const still = () => document.getAnimations().every((a) => a.playState === "finished");
      const layers = () => document.querySelectorAll('[data-radix-popper-content-wrapper], [role="dialog"]').length;
      // WebKit may start a layer's animation a frame after it is inserted.
      await frames();
      if (!document.querySelector(css) || !still()) return false;
      const before = layers();
      await new Promise((r) => setTimeout(r, 250));
      await frames();
      return still() && layers() === before;
    },
    css,
    within(10_000, css),
  );
}

async function gone(page: WebKitPage, css: string) {
  await page.waitFor((css) => !document.querySelector(css), css, within(10_000, `${css} to close`));
}

/** Focuses a control and presses Enter on it, as a keyboard user opens it. */
async function activate(page: WebKitPage, selector: string) {
  await page.evaluate((s) => (document.querySelector(s) as HTMLElement).focus(), selector);
  await page.keys("Enter");
}

/** A control of the row of the session on `branch` (its own button when `name` is the branch). */
function rowControl(page: WebKitPage, branch: string, name: string) {
  return page.mark(
    ({ sidebar, branch, name }) => {
      const li = [...document.querySelectorAll(`${sidebar} li`)].find((li) => li.querySelector("button")?.textContent?.includes(branch));
      const buttons = li ? [...li.querySelectorAll("button")] : [];
      return buttons.find((b) => (b.getAttribute("aria-label") ?? b.textContent?.trim()) === name || (name === branch && b.textContent?.includes(branch))) ?? null;
    },
    { sidebar: SIDEBAR, branch, name },
    within(10_000, `${name} in the row of ${branch}`),
  );
}

test("Home, a session, an answer, a permission, a diff comment, Settings and the menus, with the focus kept throughout", async ({
  webkit: page,
  core,
  makeRepo,
}) => {
  const repo = makeRepo({ files: { "src/app.txt": "one\ntwo\nthree\n" } });
  await openApp(page, core);
  const project = await bridge<{ id: string }>(page, "add_project", { path: repo.path });
  const ws = await bridge<Workspace>(page, "create_workspace", { projectId: project.id, base: null, initPrompt: null });
  // A second session, deleted from its row's menu near the end.
  const spare = await bridge<Workspace>(page, "create_workspace", { projectId: project.id, base: null, initPrompt: null });
  await bridge(page, "rename_workspace", { workspaceId: ws.id, name: "Road work" });
  const { writeFileSync } = await import("node:fs");
  writeFileSync(`${ws.path}/src/app.txt`, "one\ndeux\nthree\n");
  await reopenWith(page, core.origin, { changesPanelOpen: true, changesPanelWidthPx: 620 });

  await test.step("Home", async () => {
    await page.waitFor(() => !!document.querySelector('textarea[aria-label^="Describe a task to start in"]'), null, within(15_000, "Home"));
    await shot(page, "home");
  });

  await test.step("a session and a streamed answer", async () => {
    await openSession(page, ws.branch);
    await waitText(page, "h1, h2", "Road work", within(10_000, "the session's heading"));
    await page.type(COMPOSER, "hello there");
    await page.keys("Enter");
    await waitText(page, TRANSCRIPT, ANSWER, within(60_000, "the answer"));
    await turnEnded(page);
  });

  await test.step("a permission answered with Allow once leaves the focus in the composer", async () => {
    await page.type(COMPOSER, "RUN_BASH");
    await page.keys("Enter");
    const allow = await page.mark(
      (transcript) =>
        [...document.querySelectorAll(`${transcript} [role="group"] button`)].find((b) => b.textContent?.trim() === "Allow once"),
      TRANSCRIPT,
      within(60_000, "the permission card"),
    );
    await shot(page, "permission");
    await activate(page, allow);
    await gone(page, allow);
    await expectFocus(page, COMPOSER_FOCUS, "after Allow once");
    // What is typed now goes where the person expects it.
    await page.keys("o", "k");
    await page.waitFor((c) => (document.querySelector(c) as HTMLTextAreaElement).value === "ok", COMPOSER, within(5_000, "ok typed"));
    await waitText(page, TRANSCRIPT, "The command has finished.", within(60_000, "the turn's end"));
  });

  await test.step("the changes panel, a diff and a line comment", async () => {
    await page.clickWhere(named, { css: `${CHANGES} [aria-label="Changed files"] button`, name: "src/app.txt" }, within(15_000, "src/app.txt in the list"));
    const line = await page.mark(
      (changes) => {
        const rows = [...document.querySelectorAll(`${changes} [title="Comment on this line"]`)];
        // The added line "deux": its row holds the text.
        return rows.find((b) => b.parentElement?.textContent?.includes("deux")) ?? null;
      },
      CHANGES,
      within(15_000, "the diff's lines"),
    );
    await page.pointerClick(line);
    await page.waitFor(() => document.activeElement?.getAttribute("aria-label") === "Comment", null, within(5_000, "the comment box"));
    await page.keys(..."why deux?");
    await page.keys("Enter");
    await waitText(page, CHANGES, "You · app.txt:2 · pending", within(5_000, "the pending comment"));
    await shot(page, "diff-comment");
  });

  await test.step("Settings, and every dialog and menu gives the focus back to its opener on Escape", async () => {
    // A keyboard user's pointer rests where it opens no tooltip: a tooltip opening under it would
    // be the topmost layer, and Escape would close that first.
    await page.moveTo(520, 600);
    const settings = await page.mark(named, { css: `${SIDEBAR} button`, name: "Settings" });
    /** A case opened from the keyboard on the control named `name` (found in `css`). */
    const fromKeyboard = (name: string, css: string, layer: string) => ({
      name,
      open: async () => {
        await activate(page, await page.mark(named, { css, name }, within(10_000, name)));
        return `button ${name}`;
      },
      layer,
    });
    const MENU = '[role="menu"]';
    const cases: { name: string; open: () => Promise<string>; layer: string }[] = [
      {
        name: "Settings from the sidebar",
        open: async () => (await activate(page, settings), "button Settings"),
        layer: '[role="dialog"]',
      },
      {
        name: "Settings from Ctrl+comma, typed in the composer",
        open: async () => {
          await page.evaluate((c) => (document.querySelector(c) as HTMLElement).focus(), COMPOSER);
          await page.chord("Control", ",");
          return COMPOSER_FOCUS;
        },
        layer: '[role="dialog"]',
      },
      {
        name: "discard from the diff card",
        open: async () => {
          const discard = await page.mark(named, { css: `${CHANGES} button`, name: "Discard" });
          await activate(page, discard);
          return "button Discard";
        },
        layer: '[role="alertdialog"], [role="dialog"]',
      },
      // The project menu's trigger sits in its group's header, which shows the project's name as
      // a tooltip: the focus moving into the menu must not open that tooltip over the menu.
      fromKeyboard("Actions for repo", `${SIDEBAR} button`, MENU),
      fromKeyboard("New session", `${SIDEBAR} button`, MENU),
      {
        name: "Session actions",
        open: async () => {
          await activate(page, await rowControl(page, ws.branch, "Session actions"));
          return "button Session actions";
        },
        layer: MENU,
      },
      fromKeyboard("More actions", "main button", MENU),
      fromKeyboard("Session Mode: Build", "main button", MENU),
      fromKeyboard("Model: Scripted Model", "main button", '[data-slot="model-picker-content"]'),
    ];
    for (const c of cases) {
      await test.step(c.name, async () => {
        const opener = await c.open();
        await settledLayer(page, c.layer);
        if (c.name === "Settings from the sidebar") await shot(page, "settings");
        if (c.name === "Actions for repo") await shot(page, "project-menu");
        await page.keys("Escape");
        await gone(page, c.layer);
        await expectFocus(page, opener, c.name);
      });
    }
  });

  await test.step("controls that go away leave the focus on the nearest place still there", async () => {
    const openRow = await rowControl(page, ws.branch, ws.branch);
    const openRowFocus = await page.evaluate((s) => {
      const b = document.querySelector(s)!;
      return `button ${b.getAttribute("aria-label") ?? b.textContent?.trim().slice(0, 40)}`;
    }, openRow);

    await test.step("Ctrl+B with the focus in the sidebar: the composer", async () => {
      await page.evaluate((s) => (document.querySelector(s) as HTMLElement).focus(), openRow);
      await page.chord("Control", "b");
      await page.waitFor((sidebar) => document.querySelector(sidebar)?.closest("[inert]") !== null, SIDEBAR, within(5_000, "the sidebar hidden"));
      await expectFocus(page, COMPOSER_FOCUS, "after Ctrl+B");
    });

    await test.step("Show sidebar: the sidebar's first control", async () => {
      const show = await page.mark(named, { css: "button", name: "Show sidebar" }, within(5_000, "Show sidebar"));
      await shot(page, "sidebar-hidden");
      await activate(page, show);
      await gone(page, 'button[aria-label="Show sidebar"]');
      await expectFocus(page, "button Toggle sidebar", "after Show sidebar");
    });

    await test.step("a deleted row: the open session's row", async () => {
      await activate(page, await rowControl(page, spare.branch, "Session actions"));
      await settledLayer(page, '[role="menu"]');
      await activate(page, await page.mark(named, { css: '[role="menuitem"]', name: "Delete session" }));
      await page.waitFor(
        ({ sidebar, branch }) =>
          ![...document.querySelectorAll(`${sidebar} li`)].some((li) => li.querySelector("button")?.textContent?.includes(branch)),
        { sidebar: SIDEBAR, branch: spare.branch },
        within(15_000, "the deleted row gone"),
      );
      await expectFocus(page, openRowFocus, "after the row was deleted");
      await shot(page, "row-deleted");
    });
  });
});
