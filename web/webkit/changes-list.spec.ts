// The changes list in WebKitGTK against the real core and real git: a row's tooltips open on
// keyboard focus and under the pointer, and the row's button keeps the focus while they do (WebKit
// fires nothing when a focused element is taken out, so a button built again would lose it unseen).
import { writeFileSync } from "node:fs";
import { join } from "node:path";

import { bridge, CHANGES, expect, openApp, openSession, reopenWith, shot, test, within, type WebKitPage } from "./fixtures";

type Workspace = { id: string; branch: string; path: string };

const FILES = ["a.txt", "b.txt", "c.txt", "d.txt"];

/** A finder of the button of `path`'s row: its path, or its viewed toggle. */
const rowButton = ({ path, toggle }: { path: string; toggle: boolean }) => {
  const row = [...document.querySelectorAll('[aria-label="Changes"] ul[aria-label="Changed files"] li')].find((li) =>
    li.textContent?.includes(path),
  );
  return row?.querySelector(toggle ? 'button[aria-label="Mark viewed"]' : "button[data-row-main]") ?? null;
};

const tooltipShows = (page: WebKitPage, text: string) =>
  page.waitFor(
    (text) => [...document.querySelectorAll('[role="tooltip"]')].some((t) => t.textContent === text),
    text,
    within(5_000, `the tooltip "${text}"`),
  );

const noTooltip = (page: WebKitPage) => page.waitFor(() => !document.querySelector('[role="tooltip"]'), null, within(5_000, "no tooltip"));

/** Where the element stands, in the middle. */
const middleOf = (page: WebKitPage, selector: string) =>
  page.evaluate((s) => {
    const r = document.querySelector(s)!.getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  }, selector);

/** Moves the pointer there in a few steps, as a hand does. */
async function glide(page: WebKitPage, from: { x: number; y: number }, to: { x: number; y: number }) {
  const between = (a: number, b: number, i: number) => Math.round(a + ((b - a) * i) / 4);
  for (let i = 1; i <= 4; i++) await page.moveTo(between(from.x, to.x, i), between(from.y, to.y, i));
}

test("a row's tooltips open on keyboard focus and on hover, and the focus stays on the row's button", async ({ webkit: page, core, makeRepo }) => {
  const repo = makeRepo({ files: Object.fromEntries(FILES.map((f) => [f, "one\n"])) });
  await openApp(page, core);
  const project = await bridge<{ id: string }>(page, "add_project", { path: repo.path });
  const ws = await bridge<Workspace>(page, "create_workspace", { projectId: project.id, base: null, initPrompt: null });
  for (const f of FILES) writeFileSync(join(ws.path, f), "one\ntwo\n");
  await reopenWith(page, core.origin, { changesPanelOpen: true, changesPanelWidthPx: 720 });
  await openSession(page, ws.branch);
  const filter = `${CHANGES} input[aria-label="Filter changed files"]`;
  await page.waitFor(rowButton, { path: "d.txt", toggle: false }, within(15_000, "the changed files"));

  await test.step("the keyboard reaches rows the pointer never did", async () => {
    await page.evaluate((s) => (document.querySelector(s) as HTMLElement).focus(), filter);
    const reach = async (key: string, path: string, toggle: boolean) => {
      const button = await page.mark(rowButton, { path, toggle });
      await page.keys(key);
      await tooltipShows(page, toggle ? "Mark viewed" : path);
      // The very element that took the focus still holds it, not one built in its place.
      expect(await page.evaluate((s) => document.activeElement?.matches(s) ?? false, button)).toBe(true);
    };
    await reach("Tab", "a.txt", false);
    await reach("Tab", "a.txt", true);
    await reach("Tab", "b.txt", false);
    await reach("ArrowDown", "c.txt", false);
    await shot(page, "changes-focused-tooltip");
    await page.evaluate((s) => (document.querySelector(s) as HTMLElement).focus(), filter);
    await noTooltip(page);
  });

  await test.step("the pointer", async () => {
    const path = await middleOf(page, await page.mark(rowButton, { path: "d.txt", toggle: false }));
    const toggle = await middleOf(page, await page.mark(rowButton, { path: "d.txt", toggle: true }));
    const away = { x: 400, y: 500 };
    await page.moveTo(away.x, away.y);
    await glide(page, away, path);
    await tooltipShows(page, "d.txt");
    await shot(page, "changes-hovered-tooltip");
    await glide(page, path, away);
    await noTooltip(page);
    await glide(page, away, toggle);
    await tooltipShows(page, "Mark viewed");
    await glide(page, toggle, away);
    await noTooltip(page);
  });
});
