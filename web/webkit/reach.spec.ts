// What a person can reach and read in WebKitGTK, the window's engine, against the real core, real
// git and the real agent: a lasting notice keeps off the composer's Send and Stop at every window
// size, a notice sets its title apart, breaks a long path at its separators and shows code as
// code, older messages load without moving the entry being read, the updater's switch says why a
// build without a release host checks nothing, and every Tab stop of Home and a session focuses
// something a person can use.
import { join } from "node:path";

import type { Core } from "../e2e/core";
import { cutShort } from "../e2e/damaged-file";
import { NEWEST_TURN, seedLongChat, WINDOW_SIZES } from "../e2e/long-chat";
import {
  animationsEnded,
  composerRoom,
  markTopEntry,
  noticeShape,
  settledEnd,
  tabStop,
  type ComposerRoom,
  type TabStop,
} from "../e2e/shown-measures";
import { scaled } from "../e2e/time-scale";
import {
  bridge,
  COMPOSER,
  expect,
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


const DAMAGED = "registry.json was damaged";



/** A worktree, then a start that finds registry.json cut short: its lasting notice names the file kept. */
async function withLastingNotice(page: WebKitPage, core: Core, repoPath: string) {
  const ws = await worktree(page, core, repoPath);
  expect(await core.stop()).toEqual({ code: 0, signal: null });
  cutShort(join(core.dataDir, "registry.json"));
  await core.start();
  await openApp(page, core);
  await waitText(page, ".cn-toast", DAMAGED, within(15_000, "the lasting notice"));
  return ws;
}

/** Once what is opening or fading has ended: a screenshot then shows the screen a person reads. */
async function settledShot(page: WebKitPage, name: string) {
  await page.evaluate(animationsEnded, null);
  await shot(page, name);
}

/** Asks `measure` of the page until `done` holds of its answer (or the time is up), and answers the last. */
async function pollPage<R, A>(page: WebKitPage, measure: (arg: A) => R, arg: A, done: (r: R) => boolean): Promise<R> {
  const deadline = Date.now() + scaled(10_000);
  let shown = await page.evaluate(measure, arg);
  while (!done(shown) && Date.now() < deadline) {
    await new Promise((r) => setTimeout(r, 100));
    shown = await page.evaluate(measure, arg);
  }
  return shown;
}

/** That the composer's `control` can be clicked where it is drawn and no notice lies over the composer. */
async function roomFor(page: WebKitPage, control: string, notices: number, what: string) {
  const clear = (room: ComposerRoom) => room.controls[control] === true && room.covering.length === 0 && room.notices === notices;
  const room = await pollPage(page, composerRoom, [control], clear);
  expect(room, what).toEqual({ controls: { [control]: true }, notices, covering: [] });
}

test("a lasting notice covers neither the composer nor its Send and Stop, at every window size", async ({ core, makeRepo }) => {
  test.setTimeout(240_000);
  const page = await launchWebKit({ width: 1280, height: 820 });
  try {
    const ws = await withLastingNotice(page, core, makeRepo().path);
    await openSession(page, ws.branch);
    await page.type(COMPOSER, "a draft");
    for (const [width, height] of WINDOW_SIZES) {
      await page.setViewport(width, height);
      await roomFor(page, "Send", 1, `${width}x${height}, Send`);
      await shot(page, `send-${width}x${height}`);
    }

    // A turn waiting on the person: Stop is what ends it.
    await page.evaluate((c) => {
      const box = document.querySelector<HTMLTextAreaElement>(c)!;
      box.focus();
      box.select();
    }, COMPOSER);
    await page.keys("Backspace");
    await sendPrompt(page, ws.id, "RUN: sleep 4; echo slept");
    await waitText(page, TRANSCRIPT, "sleep 4", within(90_000, "the permission card"));
    for (const [width, height] of WINDOW_SIZES) {
      await page.setViewport(width, height);
      await roomFor(page, "Stop", 1, `${width}x${height}, Stop`);
      await shot(page, `stop-${width}x${height}`);
    }
    await page.clickWhere(named, { css: ".cn-toast button", name: "Close toast" }, within(5_000, "the notice's close button"));
    await roomFor(page, "Stop", 0, "Stop, the notice closed");
    await page.clickWhere(named, { css: `[data-slot="composer"] button`, name: "Stop" }, within(5_000, "Stop"));
    await page.waitFor(() => !document.querySelector('button[aria-label="Stop"]'), null, within(30_000, "the turn's end"));
  } finally {
    await page.close();
  }
});

test("a notice sets its title apart, breaks a long path at its separators and shows code as code", async ({
  webkit: page,
  core,
  makeRepo,
}) => {
  const ws = await withLastingNotice(page, core, makeRepo().path);
  const file = join(core.dataDir, "registry.json");
  const shape = (await pollPage(page, noticeShape, DAMAGED, (n) => n !== null))!;
  expect(shape.title).toContain(DAMAGED);
  expect(shape.text).toContain(`${file} could not be read (`);
  expect(shape.cutWords).toEqual([]);
  expect(shape.separatorBreaks).toBeGreaterThan(0);
  expect(shape.titleWeight).toBeGreaterThanOrEqual(600);
  expect(shape.descriptionWeight).toBeLessThan(shape.titleWeight);
  await settledShot(page, "long-path");
  await page.clickWhere(named, { css: ".cn-toast button", name: "Close toast" }, within(5_000, "the notice's close button"));

  // No editor on the core's PATH: what was looked for, and where, as code.
  await page.clickWhere(
    ({ sidebar, branch }) =>
      [...document.querySelectorAll(`${sidebar} li`)].find((li) => li.textContent?.includes(branch))?.querySelector('button[aria-label="Session actions"]'),
    { sidebar: SIDEBAR, branch: ws.branch },
    within(10_000, "the row's actions"),
  );
  await page.clickWhere(named, { css: '[role="menuitem"]', name: "Open in IDE" }, within(5_000, "Open in IDE"));
  await waitText(page, ".cn-toast", "was not found on PATH", within(10_000, "the failure"));
  expect(await pollPage(page, noticeShape, "Could not open", (n) => n !== null)).toMatchObject({
    title: "Could not open",
    text: "Could not open Visual Studio Code: code was not found on PATH: No such file or directory (os error 2)",
    code: ["code"],
    cutWords: [],
  });
  await settledShot(page, "code-notice");
});

test("after Load earlier messages the entry at the top of the view stays where it was", async ({ webkit: page, core, makeRepo }) => {
  test.setTimeout(120_000);
  const ws = await worktree(page, core, makeRepo().path);
  await core.stop();
  seedLongChat(core.dataDir, ws.id);
  await core.start();
  await openApp(page, core);
  await page.setViewport(1280, 820);
  await openSession(page, ws.branch);
  await waitText(page, TRANSCRIPT, NEWEST_TURN, within(15_000, "the newest turn"));
  // Up to the button as a person goes there, from the keyboard (WebKitGTK's automation sends
  // wheel steps each with one back down).
  await page.evaluate((t) => {
    const buttons = document.querySelectorAll<HTMLElement>(`${t} [data-slot="step-row"] button`);
    buttons[buttons.length - 1]!.focus();
  }, TRANSCRIPT);
  const atTop = () => page.evaluate((t) => document.querySelector(t)!.scrollTop === 0, TRANSCRIPT);
  // (Its scroll is animated, and an entry laid out on the way up cuts it short: once it has
  // stopped short of the top, press again.)
  for (let i = 0; i < 10 && !(await atTop()); i++) {
    await page.keys("Home");
    await page
      .waitFor((t) => document.querySelector(t)!.scrollTop === 0, TRANSCRIPT, within(2_000, "the top"))
      .catch(() => undefined);
  }
  expect(await atTop()).toBe(true);
  const before = await page.evaluate(markTopEntry, TRANSCRIPT);
  await page.clickWhere(named, { css: `${TRANSCRIPT} button`, name: "Load earlier messages" }, within(5_000, "Load earlier messages"));
  await page.waitFor((t) => document.querySelectorAll(`${t} [data-slot=transcript-row]`).length === 60, TRANSCRIPT, within(15_000, "the older page"));
  const after = await page.evaluate(settledEnd, TRANSCRIPT);
  expect(after.rows).toBe(60);
  expect(Math.abs(after.marked! - before), `the top entry moved from ${before} to ${after.marked!}`).toBeLessThanOrEqual(3);
  await shot(page, "after-load-earlier");
});

test("a build without a release host shows the updater's switch off and disabled with why", async ({ webkit: page, core }) => {
  await openApp(page, core);
  await page.waitFor((s) => !!document.querySelector(s), SIDEBAR, within(15_000, "the sidebar"));
  await page.clickWhere(named, { css: `${SIDEBAR} button`, name: "Settings" }, within(5_000, "Settings"));
  const shown = await page.waitFor(
    () => {
      const toggle = document.querySelector<HTMLButtonElement>('[role="dialog"] button[role="switch"]');
      if (!toggle) return null;
      const described = document.getElementById(toggle.getAttribute("aria-describedby") ?? "");
      return { disabled: toggle.disabled, checked: toggle.getAttribute("aria-checked"), why: described?.textContent ?? "" };
    },
    null,
    within(10_000, "the updater's switch"),
  );
  expect(shown).toEqual({ disabled: true, checked: "false", why: "This build has no release host" });
  await settledShot(page, "no-release-host");
});

/** Presses Tab until the focus comes back to the first stop it made, answering every stop on the way. */
async function tabRound(page: WebKitPage, limit = 80): Promise<TabStop[]> {
  await page.keys("Tab");
  await page.evaluate(() => void ((window as unknown as { __first?: Element | null }).__first = document.activeElement));
  const stops: TabStop[] = [await page.evaluate(tabStop, null)];
  for (let i = 0; i < limit; i++) {
    await page.keys("Tab");
    // A control shown on focus (a row's actions) is drawn once the focus has reached it.
    await page
      .waitFor(() => {
        const e = document.activeElement as HTMLElement | null;
        return !e || e === document.body || Number(getComputedStyle(e).opacity) > 0;
      }, null, within(2_000, "the focused control drawn"))
      .catch(() => {});
    stops.push(await page.evaluate(tabStop, null));
    if (await page.evaluate(() => document.activeElement === (window as unknown as { __first?: Element | null }).__first)) return stops;
  }
  throw new Error(`Tab did not come round in ${limit} stops: ${stops.map((s) => s.name).join(" | ")}`);
}

test("every Tab stop of Home and of a session focuses something to use, and none is disabled", async ({ webkit: page, core, makeRepo }) => {
  test.setTimeout(150_000);
  const ws = await worktree(page, core, makeRepo().path);
  await page.goto(core.origin + "/");
  await waitText(page, SIDEBAR, ws.branch, within(15_000, "the worktree's row"));
  const empty = (stops: TabStop[]) => stops.filter((s) => !s.focused || !s.shown || s.disabled).map((s) => s.name);

  const home = await tabRound(page);
  expect(empty(home)).toEqual([]);
  const names = home.map((s) => s.name);
  expect(names).toEqual(expect.arrayContaining(["Home", "Search", "Settings"]));
  expect(names.filter((n) => /^(My work|Automations)/.test(n))).toEqual([]);
  await shot(page, "tab-home");

  await openSession(page, ws.branch);
  await sendPrompt(page, ws.id, "hello");
  await waitText(page, TRANSCRIPT, "Hello from the scripted model.", within(90_000, "the answer"));
  await page.type(COMPOSER, "a draft");
  const session = await tabRound(page);
  expect(empty(session)).toEqual([]);
  expect(session.map((s) => s.name)).toEqual(expect.arrayContaining(["Toggle changes", "Ask the agent…", "Send", "Home"]));

  // A row's name is read in parts: its branch apart from its title.
  await bridge(page, "rename_workspace", { workspaceId: ws.id, name: "Hello there" });
  await page.goto(core.origin + "/");
  await waitText(page, SIDEBAR, "Hello there", within(15_000, "the new name"));
  const text = await page.evaluate(
    ({ sidebar, branch }) => [...document.querySelectorAll(`${sidebar} li button`)].find((b) => b.textContent?.includes(branch))?.textContent ?? "",
    { sidebar: SIDEBAR, branch: ws.branch },
  );
  expect(text).toMatch(new RegExp(`${ws.branch}, (.+, )?Hello there$`));
});
