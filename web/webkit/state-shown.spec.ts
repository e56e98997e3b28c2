// What the window shows must be what is so in WebKitGTK too, against the real core, real git and
// the real agent on the scripted model: an agent that waits for the person says so in its row, a
// long chat opens at its end however tall its entries, a turn the app was stopped in spins no more
// after the next start, every notice can be read in every theme under a light and a dark system
// colour scheme (GTK's, which WebKitGTK gives the page), and what is typed right after a session
// opens goes into its composer.
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { THEMES } from "../src/lib/themes";
import { NEWEST_TURN, seedLongChat, WINDOW_SIZES } from "../e2e/long-chat";
import { closeColourStrays, noticeContrasts, RAISED_PARTS, settledEnd, showTheme, unreadable } from "../e2e/shown-measures";
import {
  bridge,
  COMPOSER,
  expect,
  expectFocus,
  named,
  openApp,
  openSession,
  sendPrompt,
  shot,
  SIDEBAR,
  test,
  TRANSCRIPT,
  waitText,
  within,
  type WebKitPage,
  worktree,
} from "./fixtures";
import { launchWebKit } from "./webdriver.mjs";


const HOME_COMPOSER = 'textarea[aria-label="Describe a task to start in repo…"]';



/** What the sidebar row of the session on `branch` shows: its text and the names of its icons. */
function rowShows(page: WebKitPage, branch: string) {
  return page.evaluate(
    ({ sidebar, branch }) => {
      const row = [...document.querySelectorAll(`${sidebar} li button`)].find((b) => b.textContent?.includes(branch));
      return {
        text: row?.textContent ?? "",
        icons: [...(row?.querySelectorAll('[role="img"]') ?? [])].map((i) => i.getAttribute("aria-label")),
      };
    },
    { sidebar: SIDEBAR, branch },
  );
}

async function rowSays(page: WebKitPage, branch: string, label: string, icon: string, what: string) {
  await page.waitFor(
    ({ sidebar, branch, label, icon }) => {
      const row = [...document.querySelectorAll(`${sidebar} li button`)].find((b) => b.textContent?.includes(branch));
      return row?.textContent?.includes(label) && row.querySelector(`[role="img"][aria-label="${icon}"]`) !== null;
    },
    { sidebar: SIDEBAR, branch, label, icon },
    within(15_000, what),
  );
}

const PERMISSION_CARD = `${TRANSCRIPT} [data-slot="permission-card"]`;

/** A worktree's session open, its turn waiting on the person to allow `sleep 4`. */
async function waitingOnPermission(page: WebKitPage, core: { bootUrl: string; origin: string }, repoPath: string) {
  const ws = await worktree(page, core, repoPath);
  await page.goto(core.origin + "/");
  await openSession(page, ws.branch);
  await sendPrompt(page, ws.id, "RUN: sleep 4; echo slept");
  // The first turn starts the agent, which takes a while on a busy machine.
  await page.waitFor(
    (card) => [...document.querySelectorAll(card)].some((c) => c.getAttribute("aria-label")?.includes("sleep 4")),
    PERMISSION_CARD,
    within(90_000, "the permission card"),
  );
  return ws;
}

test.describe("a workspace whose agent asks for permission", () => {
  test("reads Waiting for you while the card waits, also from Home, and Working… again once answered", async ({
    webkit: page,
    core,
    makeRepo,
  }) => {
    test.setTimeout(180_000);
    const ws = await waitingOnPermission(page, core, makeRepo().path);
    for (const where of ["in the session", "on Home"]) {
      if (where === "on Home") await page.clickWhere(named, { css: `${SIDEBAR} button`, name: "Home" }, within(5_000, "Home"));
      await rowSays(page, ws.branch, "Waiting for you", "Waiting for you", `${where}: Waiting for you`);
      const shown = await rowShows(page, ws.branch);
      expect(shown.text, where).not.toContain("Working…");
      expect(shown.icons, where).toEqual(["Waiting for you"]);
    }
    await shot(page, "waiting-row");

    await openSession(page, ws.branch);
    await page.clickWhere(
      (card) => [...document.querySelectorAll(`${card} button`)].find((b) => b.textContent?.trim() === "Allow once"),
      PERMISSION_CARD,
      within(10_000, "Allow once"),
    );
    // The command sleeps four seconds: the agent works on without the person meanwhile.
    await rowSays(page, ws.branch, "Working…", "Working", "Working… once answered");
    expect((await rowShows(page, ws.branch)).text).not.toContain("Waiting for you");
    await waitText(page, TRANSCRIPT, "The command has finished.", within(30_000, "the closing answer"));
    await page.waitFor(
      ({ sidebar, branch }) =>
        ![...document.querySelectorAll(`${sidebar} li button`)].find((b) => b.textContent?.includes(branch))?.textContent?.includes("Working…"),
      { sidebar: SIDEBAR, branch: ws.branch },
      within(15_000, "the row after the turn"),
    );
  });
});

test.describe("a long chat", () => {
  test("opens with its last line in view in every window size, each time it is opened and after a restart", async ({
    core,
    makeRepo,
  }) => {
    test.setTimeout(240_000);
    const page = await launchWebKit({ width: 1920, height: 1080 });
    try {
      const ws = await worktree(page, core, makeRepo().path);
      await core.stop();
      seedLongChat(core.dataDir, ws.id);
      for (const start of ["first start", "restart"]) {
        if (start === "restart") await core.stop();
        await core.start();
        await openApp(page, core);
        for (const [width, height] of WINDOW_SIZES) {
          await page.setViewport(width, height);
          await page.goto(core.origin + "/");
          for (const time of ["opened", "opened again"]) {
            const what = `${start}, ${width}x${height}, ${time}`;
            if (time === "opened again") await page.clickWhere(named, { css: `${SIDEBAR} button`, name: "Home" }, within(5_000, "Home"));
            await openSession(page, ws.branch);
            await waitText(page, TRANSCRIPT, NEWEST_TURN, within(15_000, `${what}: the newest turn`));
            const end = await page.evaluate(settledEnd, TRANSCRIPT);
            expect([end.rows, end.views > 5], what).toEqual([50, true]);
            expect(end.gap, what).toBeLessThanOrEqual(2);
            expect(end.lastLineShown, what).toBe(true);
          }
          if (start === "restart") await shot(page, `long-chat-${width}x${height}`);
        }
      }

      // The person paging up is what unsticks the list: a change of the view's size then leaves
      // it where the person put it. (Wheel steps from WebKitGTK's automation come each with one
      // back down; keys are what it sends as a person does.)
      await page.evaluate((t) => {
        const buttons = document.querySelectorAll<HTMLElement>(`${t} [data-slot="step-row"] button`);
        buttons[buttons.length - 1]!.focus();
      }, TRANSCRIPT);
      await page.keys("PageUp", "PageUp", "PageUp");
      const away = () => page.evaluate((t) => { const el = document.querySelector(t)!; return el.scrollHeight - el.scrollTop - el.clientHeight; }, TRANSCRIPT);
      await page.waitFor((t) => { const el = document.querySelector(t)!; return el.scrollHeight - el.scrollTop - el.clientHeight > 1000; }, TRANSCRIPT, within(5_000, "the keys' scroll"));
      await page.setViewport(1000, 700);
      expect((await page.evaluate(settledEnd, TRANSCRIPT)).gap).toBeGreaterThan(1000);
      expect(await away()).toBeGreaterThan(1000);
    } finally {
      await page.close();
    }
  });
});

test.describe("a turn the app was stopped in", () => {
  test("ends at the next start with the quit as its reason, and no row of it spins", async ({ webkit: page, core, makeRepo }) => {
    test.setTimeout(180_000);
    const ws = await waitingOnPermission(page, core, makeRepo().path);
    // The tool's row spins while the turn waits: what the stop must not leave behind.
    expect(await page.evaluate((t) => document.querySelectorAll(`${t} .animate-spin`).length, TRANSCRIPT)).toBeGreaterThan(0);

    await core.stop();
    await core.start();
    await openApp(page, core);
    await openSession(page, ws.branch);
    // The stop is a quit: the turn says so rather than reading as an error.
    await waitText(page, TRANSCRIPT, "Grovekeep was closed while this turn ran.", within(15_000, "the ended turn"));
    const shown = await page.evaluate(
      (t) => ({
        spinning: document.querySelectorAll(`${t} .animate-spin`).length,
        cards: document.querySelectorAll(`${t} [data-slot="permission-card"]`).length,
        tool: [...document.querySelectorAll(`${t} [data-slot="step-row"] button`)].find((b) => b.textContent?.startsWith("Ran"))?.textContent ?? "",
      }),
      TRANSCRIPT,
    );
    expect(shown).toEqual({ spinning: 0, cards: 0, tool: expect.stringMatching(/^Ransleep 4; echo slept.*failed/) });
    await shot(page, "stopped-turn");
  });
});

test.describe("every notice", () => {
  for (const scheme of ["light", "dark"] as const) {
    test(`can be read in every theme under a ${scheme} system scheme`, async ({ core, makeRepo }) => {
      test.setTimeout(210_000);
      const page = await launchWebKit({ width: 1400, height: 900, env: { GTK_THEME: scheme === "dark" ? "Adwaita:dark" : "Adwaita" } });
      try {
        const ws = await worktree(page, core, makeRepo().path);
        writeFileSync(join(ws.path, "notes.txt"), "uncommitted\n");
        // A notice that stays until closed, with its close button: the start after a damaged
        // registry.json says what it kept.
        expect(await core.stop()).toEqual({ code: 0, signal: null });
        const registry = join(core.dataDir, "registry.json");
        writeFileSync(registry, readFileSync(registry, "utf8").slice(0, 10));
        await core.start();
        await openApp(page, core);
        await waitText(page, ".cn-toast", "registry.json was damaged", within(15_000, "the lasting notice"));
        await waitText(page, SIDEBAR, ws.branch, within(15_000, "the worktree in the sidebar"));
        expect(await page.evaluate(() => matchMedia("(prefers-color-scheme: dark)").matches)).toBe(scheme === "dark");

        // An error notice with a description: the headless core has no window for a folder picker.
        await page.clickWhere(named, { css: `${SIDEBAR} button`, name: "New session" }, within(15_000, "New session"));
        await page.clickWhere(named, { css: '[role="menuitem"]', name: "Local folder or repository…" }, within(5_000, "the menu"));
        await waitText(page, ".cn-toast", "Could not add project", within(10_000, "the error notice"));
        await page.waitFor(() => !document.querySelector('[role="menu"]'), null, within(5_000, "the menu closed"));
        // And one with an action: git keeps a worktree that holds changes.
        await page.clickWhere(
          ({ sidebar, branch }) =>
            [...document.querySelectorAll(`${sidebar} li`)]
              .find((li) => li.textContent?.includes(branch))
              ?.querySelector('button[aria-label="Session actions"]') ?? null,
          { sidebar: SIDEBAR, branch: ws.branch },
          within(10_000, "Session actions"),
        );
        await page.clickWhere(named, { css: '[role="menuitem"]', name: "Delete session" }, within(5_000, "Delete session"));
        const anyway = await page.mark(named, { css: ".cn-toast button", name: "Delete anyway" }, within(10_000, "the notice's action"));
        const close = await page.mark(named, { css: ".cn-toast button", name: "Close toast" }, within(5_000, "the close button"));
        // Under the pointer the notices stay until every theme has been looked at; it rests on one
        // notice, then on the close button, whose colours change under it. Both are found where
        // they are drawn once the notices have spread out under the pointer.
        const onNotice = (s: string) => {
          const r = document.querySelector(s)!.closest("[data-sonner-toast]")!.getBoundingClientRect();
          return { x: Math.round(r.left + 12), y: Math.round(r.top + 12) };
        };
        const onButton = (s: string) => {
          const r = document.querySelector(s)!.getBoundingClientRect();
          return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
        };
        const pointTo = async (where: (s: string) => { x: number; y: number }, s: string) => {
          const at = await page.evaluate(where, s);
          await page.moveTo(at.x, at.y);
        };
        const pointings: [string, () => Promise<void>, boolean][] = [
          ["close button at rest", () => pointTo(onNotice, anyway), false],
          ["close button hovered", () => pointTo(onButton, close), true],
        ];
        expect(await page.evaluate(() => document.querySelector("[data-sonner-toaster]")?.getAttribute("data-sonner-theme"))).toBe(scheme);

        const failures: string[] = [];
        for (const [pointing, point, hovered] of pointings) {
          await point();
          for (const theme of THEMES) {
            const where = `${scheme} scheme, ${theme.id}, ${pointing}`;
            await page.evaluate(showTheme, { id: theme.id, dark: theme.group === "Dark" });
            if (hovered && (theme.id === "github-copilot-dark" || theme.id === "light")) {
              await shot(page, `notices-${scheme}-scheme-${theme.id}`);
            }
            const measured = await page.evaluate(noticeContrasts, null);
            expect(measured.map((m) => m.part.replace(/^.*: /, "")).sort(), where).toEqual(RAISED_PARTS);
            failures.push(...unreadable(measured, where));
            failures.push(...(await page.evaluate(closeColourStrays, hovered)).map((s) => `${where}, ${s}`));
          }
        }
        expect(failures).toEqual([]);
      } finally {
        await page.close();
      }
    });
  }
});

test.describe("typing right after a session opens", () => {
  test("lands in its composer, from the New session menu, a project's + and Home", async ({ webkit: page, core, makeRepo }) => {
    test.setTimeout(120_000);
    await openApp(page, core);
    await bridge(page, "add_project", { path: makeRepo().path });
    await page.goto(core.origin + "/");
    await page.waitFor((home) => !!document.querySelector(home), HOME_COMPOSER, within(15_000, "Home"));
    // Home is drawn with its box ready for the first words.
    await expectFocus(page, "textarea Describe a task to start in repo…", "on Home");
    await page.keys(..."a first thought");
    expect(await page.evaluate((s) => (document.querySelector(s) as HTMLTextAreaElement).value, HOME_COMPOSER)).toBe("a first thought");

    const starts: [string, () => Promise<void>][] = [
      [
        "Start session in repo",
        async () => {
          await page.clickWhere(named, { css: `${SIDEBAR} button`, name: "New session" }, within(5_000, "New session"));
          await page.clickWhere(named, { css: '[role="menuitem"]', name: "repo" }, within(5_000, "repo in the menu"));
        },
      ],
      [
        "the project's +",
        async () => {
          const plus = await page.mark(
            (sidebar) => document.querySelector(`${sidebar} button[aria-label="New session in repo"]`),
            SIDEBAR,
            within(5_000, "the project's +"),
          );
          await page.pointerClick(plus);
        },
      ],
    ];
    for (const [how, start] of starts) {
      const before = await page.evaluate(() => document.querySelector("main h1, main h2")?.textContent ?? "");
      await start();
      await page.waitFor(
        ({ before, composer }) => {
          const heading = document.querySelector("main h1, main h2")?.textContent ?? "";
          return heading.startsWith("repo") && heading !== before && document.querySelector(composer) !== null;
        },
        { before, composer: COMPOSER },
        within(15_000, `the session of ${how}`),
      );
      await page.keys(..."typed after");
      await page.waitFor(
        (composer) => (document.querySelector(composer) as HTMLTextAreaElement | null)?.value === "typed after",
        COMPOSER,
        within(5_000, `${how}: the words in the composer`),
      );
    }
  });
});
