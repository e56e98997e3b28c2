// The test API of the WebKitGTK suite: the browser suite's `core` and `makeRepo`, and `webkit`, a
// WebKitGTK page (the MiniBrowser of libwebkit2gtk-4.1-0 under WebKitWebDriver and an Xvfb of its
// own). A failed test leaves a screenshot of the page beside its results.
//
//   test("...", async ({ webkit, core, makeRepo }) => {
//     await openApp(webkit, core);
//     const project = await bridge(webkit, "add_project", { path: makeRepo().path });
//   });
import type { ChildProcess } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";

import { callInPage, settle, type Outcome } from "../e2e/bridge-client";
import type { Core } from "../e2e/core";
import { test as base } from "../e2e/fixtures";
import { scaled } from "../e2e/time-scale";
import { freePort, launchWebKit, startXvfb, type WaitOptions, type WebKitPage } from "./webdriver.mjs";

export { expect } from "../e2e/fixtures";
export type { WebKitPage } from "./webdriver.mjs";

export const test = base.extend<{ webkit: WebKitPage }>({
  webkit: async ({}, use, testInfo) => {
    const page = await launchWebKit({ width: 1400, height: 900 });
    try {
      await use(page);
    } finally {
      if (testInfo.status !== testInfo.expectedStatus) {
        const file = testInfo.outputPath("webkit-failure.png");
        await page.screenshot(file).catch(() => {});
        await testInfo.attach("webkit screenshot", { path: file, contentType: "image/png" }).catch(() => {});
      }
      await page.close();
    }
  },
});

/** Waits as long as the machine needs: the limit is for an idle one (../e2e/time-scale.ts). */
export const within = (ms: number, what: string): WaitOptions => ({ timeout: scaled(ms), what });

/** One core command over a socket of the page's own; throws the core's error text. */
export async function bridge<T = unknown>(page: WebKitPage, cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return settle(await page.evaluate<Outcome<T>, readonly [string, Record<string, unknown>]>(callInPage, [cmd, args]));
}

export type Workspace = { id: string; branch: string; path: string };

/** Opens the app and adds the repository at `repoPath` as a project with a new worktree. */
export async function worktree(page: WebKitPage, core: { bootUrl: string }, repoPath: string) {
  await openApp(page, core);
  const project = await bridge<{ id: string }>(page, "add_project", { path: repoPath });
  return bridge<Workspace>(page, "create_workspace", { projectId: project.id, base: null, initPrompt: null });
}

/**
 * A message sent over the bridge rather than typed: a first message typed would also have the
 * agent name the workspace, in a side session where the scripted model runs its command too.
 */
export const sendPrompt = (page: WebKitPage, workspaceId: string, text: string) =>
  bridge(page, "chat_send", { workspaceId, display: text, sent: text, attachments: null, origin: "user", model: null, variant: null, agent: null });

/** Opens the boot URL (the page gets the session) and waits for the app at "/". */
export async function openApp(page: WebKitPage, core: { bootUrl: string }) {
  await page.goto(core.bootUrl);
  await page.waitFor(() => location.pathname === "/" && document.readyState === "complete", null, within(10_000, "the app"));
}

/** Clicks the sidebar's row of the session on `branch`, which opens it. */
/**
 * The fixture's core started again with its window, on an Xvfb of the test's own, driven by
 * WebKitWebDriver (the window's test-only automation), with the session of a new workspace of the
 * repository at `repoPath` open. What it starts goes into `owned`, for the test to stop at its end.
 */
export async function openWindowSession(core: Core, repoPath: string, owned: ChildProcess[]) {
  const screen = await startXvfb(1600, 1000);
  owned.push(screen.process);
  const inspector = `127.0.0.1:${await freePort()}`;
  await core.stop();
  await core.start({ display: screen.display, inspector });
  const page = await launchWebKit({ display: screen.display, target: inspector });
  const project = await bridge<{ id: string }>(page, "add_project", { path: repoPath });
  const ws = await bridge<{ branch: string }>(page, "create_workspace", { projectId: project.id, base: null, initPrompt: null });
  await page.goto((await page.evaluate(() => location.origin)) + "/");
  await openSession(page, ws.branch);
  return { display: screen.display, page };
}

export async function openSession(page: WebKitPage, branch: string) {
  await page.clickWhere(
    ({ sidebar, branch }) => [...document.querySelectorAll(`${sidebar} button`)].find((b) => b.textContent?.includes(branch)),
    { sidebar: SIDEBAR, branch },
    within(15_000, `the row of ${branch}`),
  );
}

/** Stores the view preferences and opens the app again with them. */
export async function reopenWith(page: WebKitPage, origin: string, prefs: Record<string, unknown>) {
  await page.evaluate((prefs) => localStorage.setItem("grovekeep.prefs", JSON.stringify(prefs)), prefs);
  await page.goto(origin + "/");
}

/** A screenshot kept with the test's results (and under GROVEKEEP_WEBKIT_SHOTS, when set, to look at). */
export async function shot(page: WebKitPage, name: string) {
  const dir = process.env.GROVEKEEP_WEBKIT_SHOTS ?? test.info().outputPath("shots");
  mkdirSync(dir, { recursive: true });
  await page.screenshot(join(dir, `${name}.png`));
}

// Finders that run in the page: each answers the first element shown that matches, or null.

/** An element of `css` (inside `within`, when given) whose accessible name or text is `name`. */
export const named = ({ css, name, within }: { css: string; name: string; within?: string }) => {
  const scope = within ? document.querySelector(within) : document;
  if (!scope) return null;
  const label = (e: Element) => e.getAttribute("aria-label") ?? e.getAttribute("title") ?? e.textContent?.trim() ?? "";
  return [...scope.querySelectorAll(css)].find((e) => e.getClientRects().length > 0 && label(e) === name) ?? null;
};

/** Whether the text shows in the element of `css`. */
export async function waitText(page: WebKitPage, css: string, text: string, options: WaitOptions) {
  await page.waitFor(
    ({ css, text }) => [...document.querySelectorAll(css)].some((e) => e.textContent?.includes(text)),
    { css, text },
    options,
  );
}

/** Waits for the turn to end: Enter sends nothing while one runs. */
export async function turnEnded(page: WebKitPage) {
  await page.waitFor(() => !document.querySelector('button[aria-label="Stop"]'), null, within(60_000, "the turn's end"));
}

/** What holds the focus, as a person would name it. */
export function focused(page: WebKitPage) {
  return page.evaluate(() => {
    const e = document.activeElement;
    if (!e || e === document.body) return "the body";
    return `${e.tagName.toLowerCase()} ${e.getAttribute("aria-label") ?? e.textContent?.trim().slice(0, 40) ?? ""}`.trim();
  });
}

/** Waits for the focus to be on what `expected` names (see `focused`). */
export async function expectFocus(page: WebKitPage, expected: string, what: string) {
  const end = Date.now() + scaled(5_000);
  let now = await focused(page);
  while (now !== expected && Date.now() < end) {
    await new Promise((r) => setTimeout(r, 50));
    now = await focused(page);
  }
  if (now !== expected) throw new Error(`${what}: the focus is on ${now}, not on ${expected}`);
}

export const SIDEBAR = 'nav[aria-label="Sidebar"]';
export const COMPOSER = 'textarea[aria-label="Ask the agent…"]';
export const TRANSCRIPT = '[role="log"][aria-label="Conversation"]';
export const CHANGES = '[aria-label="Changes"]';
export const ANSWER = "Hello from the scripted model.";
