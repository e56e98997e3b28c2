// The page's connection and the page at size, in WebKitGTK against the real core: after the page's
// socket is closed the next answer streams, a long paragraph drawn while it streams breaks its
// lines where the finished one does, and a diff of 10,000 new lines is drawn to its last line,
// keeps every line findable in few elements, and opens a comment box on its middle one.
import { LONG_DIFF_LINES, longDiffHeld, longDiffText, scrollToLine } from "../e2e/long-diff";
import { expectPiecesDrawnAsWhole, LONG_PARAGRAPH, wordPlaces } from "../e2e/streamed-paragraph";
import {
  ANSWER,
  bridge,
  CHANGES,
  COMPOSER,
  expect,
  named,
  openApp,
  openSession,
  reopenWith,
  shot,
  test,
  TRANSCRIPT,
  turnEnded,
  waitText,
  within,
} from "./fixtures";

type Workspace = { id: string; branch: string; path: string };
type ProjectView = { id: string; workspaces: Workspace[] };

test("after the page's socket is closed, the next answer streams", async ({ webkit: page, core, makeRepo }) => {
  await openApp(page, core);
  const project = await bridge<ProjectView>(page, "add_project", { path: makeRepo().path });
  const ws = await bridge<Workspace>(page, "create_workspace", { projectId: project.id, base: null, initPrompt: null });
  await page.goto(core.origin + "/");
  // Every socket that sends from now on is noted, so the page's own can be closed under it.
  await page.evaluate(() => {
    const w = window as unknown as { __gkSockets: Set<WebSocket> };
    w.__gkSockets = new Set();
    const send = WebSocket.prototype.send;
    WebSocket.prototype.send = function (this: WebSocket, data) {
      w.__gkSockets.add(this);
      return send.call(this, data);
    };
  });
  await openSession(page, ws.branch);
  await waitText(page, TRANSCRIPT, "Send a prompt to begin.", within(15_000, "the empty session"));

  const closed = await page.evaluate(() => {
    const sockets = [...(window as unknown as { __gkSockets: Set<WebSocket> }).__gkSockets];
    const open = sockets.filter((s) => s.readyState === WebSocket.OPEN && s.url.endsWith("/bridge"));
    for (const s of open) s.close();
    return open.length;
  });
  if (closed !== 1) throw new Error(`expected the page's one bridge socket, found ${closed} open`);
  await page.type(COMPOSER, "hello after the drop");
  await page.keys("Enter");
  await waitText(page, TRANSCRIPT, ANSWER, within(60_000, "the answer after the reconnect"));
  await page.waitFor(() => !document.body.textContent?.includes("Reconnecting to Grovekeep…"), null, within(10_000, "no reconnect notice"));
  await shot(page, "reconnected");
});

test("a long paragraph drawn while it streams has every word where the finished one has it, also after the panel narrows it", async ({
  webkit: page,
  core,
  makeRepo,
}) => {
  await openApp(page, core);
  const project = await bridge<ProjectView>(page, "add_project", { path: makeRepo().path });
  const ws = await bridge<Workspace>(page, "create_workspace", { projectId: project.id, base: null, initPrompt: null });
  await page.goto(core.origin + "/");
  await openSession(page, ws.branch);
  await waitText(page, TRANSCRIPT, "Send a prompt to begin.", within(15_000, "the empty session"));
  await page.type(COMPOSER, LONG_PARAGRAPH);
  await page.keys("Enter");
  await expectPiecesDrawnAsWhole({
    places: () => page.evaluate(wordPlaces, null),
    togglePanel: () => page.clickWhere(named, { css: "button", name: "Toggle changes" }, within(5_000, "the panel's button")),
    ended: () => turnEnded(page),
  });
  await shot(page, "long-paragraph");
});

test("a diff of 10,000 new lines is drawn to its last line, keeps every line findable, and its middle line takes a comment", async ({
  webkit: page,
  core,
  makeRepo,
}) => {
  const repo = makeRepo();
  repo.write("big.txt", longDiffText());
  await openApp(page, core);
  await bridge<ProjectView>(page, "add_project", { path: repo.path });
  await reopenWith(page, core.origin, { changesPanelOpen: true, changesPanelWidthPx: 720 });
  await openSession(page, "main");
  await page.clickWhere(
    (changes) => [...document.querySelectorAll(`${changes} [aria-label="Changed files"] button`)].find((b) => b.textContent?.includes("big.txt")),
    CHANGES,
    within(15_000, "big.txt in the list"),
  );
  await page.waitFor(
    (changes) => [...document.querySelectorAll(`${changes} .diff-text`)].some((e) => e.textContent === "line 10000"),
    CHANGES,
    within(30_000, "the diff's last line"),
  );
  const held = await page.evaluate(longDiffHeld, CHANGES);
  expect(held.found).toBe(true);
  expect(held.elements).toBeLessThan(LONG_DIFF_LINES / 2);
  // A gutter holds the old and the new number and the sign: a new line's is its number and "+".
  expect(await page.evaluate(scrollToLine, { changes: CHANGES, line: "line 5000" })).toMatch(/^\d+ \+$/);
  const middle = await page.mark(
    (changes) => [...document.querySelectorAll(`${changes} [title="Comment on this line"]`)].find((b) => b.parentElement?.textContent === "line 5000"),
    CHANGES,
    within(10_000, "the middle line"),
  );
  await page.pointerClick(middle);
  await page.waitFor(() => document.activeElement?.getAttribute("aria-label") === "Comment", null, within(10_000, "the comment box"));
  await shot(page, "big-diff-comment");
});
