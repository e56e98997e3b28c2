// The changes panel against the real core on real git repositories: the
// changed files, their diffs, review comments sent to the real agent, the
// file tree and viewer, and the Config tab over the real `opencode serve`.
import { chmodSync, existsSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import type { Locator, Page } from "@playwright/test";

import { bridgeCall, expect, test, type Repo } from "./fixtures";
import { LONG_DIFF_LINES, longDiffHeld, longDiffText, scrollToLine } from "./long-diff";
import { PageSocket } from "./page-socket";
import { ScriptedSocket } from "./scripted-socket";

type ProjectView = { id: string; workspaces: { id: string }[] };

/**
 * Registers the repository from a page of its own (which takes the boot code and stays open for
 * bridge calls of the test), then opens the page under test on the project's own checkout with the
 * changes panel open and wide enough for its bars to stand on one line.
 */
async function openBase(page: Page, core: { openApp(p: Page): Promise<unknown>; origin: string }, repo: Repo) {
  const helper = await page.context().newPage();
  await core.openApp(helper);
  const project = await bridgeCall<ProjectView>(helper, "add_project", { path: repo.path });
  // A page behind another gets its animation frames throttled to about one a second.
  await page.bringToFront();
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.addInitScript(() => {
    const prefs = JSON.parse(localStorage.getItem("grovekeep.prefs") ?? "{}");
    localStorage.setItem("grovekeep.prefs", JSON.stringify({ ...prefs, changesPanelOpen: true, changesPanelWidthPx: 720 }));
  });
  await page.goto(core.origin + "/");
  await page.getByRole("navigation", { name: "Sidebar" }).getByRole("region", { name: "repo" }).getByRole("button", { name: "main" }).click();
  const panel = page.getByRole("complementary", { name: "Changes" });
  return { helper, panel, workspaceId: project.workspaces[0].id };
}

const CHANGES = '[aria-label="Changes"]';
const changedFiles = (panel: Locator) => panel.getByRole("list", { name: "Changed files" });
const card = (panel: Locator, path: string) => panel.getByRole("region", { name: path, exact: true });
const lineText = (scope: Locator, text: string) => scope.getByText(text, { exact: true });

async function top(locator: Locator): Promise<number> {
  const box = await locator.boundingBox();
  if (!box) throw new Error("not drawn");
  return box.y;
}

const HEAD_FILES = {
  "a-long.txt": Array.from({ length: 60 }, (_, i) => `line ${i + 1}`).join("\n") + "\n",
  "gone.txt": "bye\n",
  "src/app.txt": "one\ntwo\nthree\nfour\nfive\n",
};

/** Every kind of change: modified, staged new, deleted, untracked; a long file first so the rest sits below the fold. */
function withChanges(repo: Repo) {
  repo.write("a-long.txt", Array.from({ length: 60 }, (_, i) => `changed ${i + 1}`).join("\n") + "\n");
  repo.write("added.txt", "a\nb\n");
  repo.git("add", "added.txt");
  repo.git("rm", "-q", "gone.txt");
  repo.write("src/app.txt", "one\ndeux\nthree\nfour\nfive\nsix\n");
  repo.write("untracked.txt", "x\ny\nz\n");
}

test("the changes list, the diff view's layouts, focus and viewed flags", async ({ page, core, makeRepo }) => {
  const repo = makeRepo({ files: HEAD_FILES });
  withChanges(repo);
  const { panel } = await openBase(page, core, repo);

  await expect(changedFiles(panel).getByRole("listitem")).toHaveText([
    /^M\s*a-long\.txt\s*\+60 −60$/,
    /^A\s*added\.txt\s*\+2$/,
    /^D\s*gone\.txt\s*−1$/,
    /^M\s*src\/app\.txt\s*\+2 −1$/,
    /^U\s*untracked\.txt\s*\+3$/,
  ]);
  // Each letter is spoken as the status it stands for.
  for (const [name, n] of [["Modified", 2], ["Added", 1], ["Deleted", 1], ["Untracked", 1]] as const)
    await expect(changedFiles(panel).getByRole("img", { name, exact: true })).toHaveCount(n);
  await expect(panel.getByRole("radio", { name: "All 5" })).toBeChecked();
  // Without a turn that edited anything, "Last turn" has nothing to narrow to.
  await expect(panel.getByRole("radio", { name: "Last turn" })).toBeDisabled();

  const filter = panel.getByRole("textbox", { name: "Filter changed files" });
  await filter.fill("SRC/");
  await expect(changedFiles(panel).getByRole("listitem")).toHaveText([/src\/app\.txt/]);
  await filter.fill("nothing-like-it");
  await expect(panel.getByText("No changed file matches “nothing-like-it”.")).toBeVisible();
  await filter.fill("");

  // The list follows the disk through the core's git watcher.
  repo.write("later.txt", "new\n");
  await expect(changedFiles(panel).getByRole("button", { name: "later.txt" })).toBeVisible();

  await changedFiles(panel).getByRole("button", { name: "src/app.txt" }).click();
  await expect(panel.getByText("Change details")).toBeVisible();
  const app = card(panel, "src/app.txt");
  // Scrolled past the long file to the chosen one, and kept there once the diffs arrived.
  await expect(lineText(app, "deux")).toBeInViewport();
  await expect(lineText(card(panel, "a-long.txt"), "changed 1")).not.toBeInViewport();
  await expect(panel.getByText("+68 −62")).toBeVisible();

  // Unified: the removed line above the added one; split: side by side.
  expect(await top(lineText(app, "deux"))).toBeGreaterThan(await top(lineText(app, "two")));
  await panel.getByRole("radio", { name: "Split" }).click();
  await expect.poll(async () => (await top(lineText(app, "deux"))) - (await top(lineText(app, "two")))).toBe(0);
  await panel.getByRole("radio", { name: "Unified" }).click();

  await expect(panel.getByText("0/6 viewed")).toBeVisible();
  await app.getByRole("button", { name: "Mark viewed" }).click();
  await expect(panel.getByText("1/6 viewed")).toBeVisible();
  await expect(app.getByRole("button", { name: "Viewed" })).toBeVisible();
  // A viewed file's card closes until the user opens it by hand.
  await expect(lineText(app, "deux")).toHaveCount(0);
  await app.getByRole("button", { name: "Expand file" }).click();
  await expect(lineText(app, "deux")).toBeVisible();

  await panel.getByRole("button", { name: "Back" }).click();
  await expect(panel.getByRole("tab", { name: "Changes", selected: true })).toBeVisible();
  await expect(changedFiles(panel).getByRole("listitem").filter({ hasText: "src/app.txt" }).getByRole("button", { name: "Mark not viewed" })).toBeVisible();

  await changedFiles(panel).getByRole("button", { name: "gone.txt" }).click();
  await panel.getByRole("button", { name: "Mark all viewed" }).click();
  await expect(panel.getByText("6/6 viewed")).toBeVisible();

  await panel.getByRole("button", { name: "Focus mode" }).click();
  await expect(panel.getByRole("button", { name: "Exit focus mode (Esc)" })).toBeVisible();
  await panel.getByRole("button", { name: "Exit focus mode (Esc)" }).click();
  await expect(panel.getByRole("button", { name: "Focus mode" })).toBeVisible();
});

test("a row's tooltips open on keyboard focus and on hover, and the focus stays on the row's button", async ({ page, core, makeRepo }) => {
  const repo = makeRepo({ files: HEAD_FILES });
  withChanges(repo);
  const { panel } = await openBase(page, core, repo);
  const list = changedFiles(panel);
  const row = (path: string) => list.getByRole("listitem").filter({ hasText: path });
  const tooltip = (name: string) => page.getByRole("tooltip", { name, exact: true });

  // The keyboard comes to rows the pointer never reached, from the filter.
  const reach = async (key: string, button: Locator, tip: string) => {
    const held = await button.elementHandle();
    await page.keyboard.press(key);
    await expect(tooltip(tip)).toBeVisible();
    // The very element that took the focus still holds it, not one built in its place.
    expect(await held!.evaluate((e) => e.isConnected && e === document.activeElement)).toBe(true);
  };
  const filter = panel.getByRole("textbox", { name: "Filter changed files" });
  await filter.focus();
  await reach("Tab", row("a-long.txt").getByRole("button", { name: "a-long.txt" }), "a-long.txt");
  await reach("Tab", row("a-long.txt").getByRole("button", { name: "Mark viewed" }), "Mark viewed");
  await reach("Tab", row("added.txt").getByRole("button", { name: "added.txt" }), "added.txt");
  await reach("ArrowDown", row("gone.txt").getByRole("button", { name: "gone.txt" }), "gone.txt");
  await page.screenshot({ path: test.info().outputPath("focused-tooltip.png") });
  await reach("End", row("untracked.txt").getByRole("button", { name: "untracked.txt" }), "untracked.txt");
  await expect(page.getByRole("tooltip")).toHaveCount(1);
  // Its tooltip would stand over the row above.
  await filter.focus();
  await expect(page.getByRole("tooltip")).toHaveCount(0);

  await row("src/app.txt").getByRole("button", { name: "src/app.txt" }).hover();
  await expect(tooltip("src/app.txt")).toBeVisible();
  await page.screenshot({ path: test.info().outputPath("hovered-tooltip.png") });
  // Away in steps, as a hand moves: Radix takes the first move off a trigger as one on the way to its tooltip.
  const away = () => page.mouse.move(0, 0, { steps: 5 });
  await away();
  await expect(page.getByRole("tooltip")).toHaveCount(0);
  await row("src/app.txt").getByRole("button", { name: "Mark viewed" }).hover();
  await expect(tooltip("Mark viewed")).toBeVisible();
  await away();
  await expect(page.getByRole("tooltip")).toHaveCount(0);
});

test("Discard asks first, then restores or deletes on disk; a failure says so", async ({ page, core, makeRepo }) => {
  const repo = makeRepo({ files: HEAD_FILES });
  withChanges(repo);
  const { panel } = await openBase(page, core, repo);
  await changedFiles(panel).getByRole("button", { name: "src/app.txt" }).click();

  const app = card(panel, "src/app.txt");
  await app.getByRole("button", { name: "Discard" }).click();
  const confirm = page.getByRole("dialog", { name: "Discard changes?" });
  await expect(confirm).toContainText("src/app.txt goes back to its last committed state.");
  await confirm.getByRole("button", { name: "Cancel" }).click();
  await expect(confirm).toHaveCount(0);
  expect(readFileSync(join(repo.path, "src/app.txt"), "utf8")).toContain("deux");

  await app.getByRole("button", { name: "Discard" }).click();
  await confirm.getByRole("button", { name: "Discard" }).click();
  // Checked once the dialog is gone: while it is open the page outside it is hidden from the tree.
  await expect(confirm).toHaveCount(0);
  await expect(app).toHaveCount(0);
  expect(readFileSync(join(repo.path, "src/app.txt"), "utf8")).toBe(HEAD_FILES["src/app.txt"]);
  expect(repo.git("status", "--porcelain", "--", "src/app.txt")).toBe("");

  const untracked = card(panel, "untracked.txt");
  await untracked.getByRole("button", { name: "Discard" }).click();
  await expect(confirm).toContainText("untracked.txt is not in the last commit and will be deleted.");
  await confirm.getByRole("button", { name: "Discard" }).click();
  await expect(confirm).toHaveCount(0);
  await expect(untracked).toHaveCount(0);
  expect(existsSync(join(repo.path, "untracked.txt"))).toBe(false);

  // Another git holding the index: the core's restore fails, and git's own words say why.
  const lock = join(repo.path, ".git/index.lock");
  writeFileSync(lock, "");
  await card(panel, "gone.txt").getByRole("button", { name: "Discard" }).click();
  await confirm.getByRole("button", { name: "Discard" }).click();
  const toast = page.locator(".cn-toast");
  await expect(toast).toContainText("Could not discard changes");
  await expect(toast).toContainText("index.lock");
  rmSync(lock);
  await expect(card(panel, "gone.txt")).toBeVisible();
  expect(existsSync(join(repo.path, "gone.txt"))).toBe(false);
});

test("a renamed file's Discard says the new path goes and the old one comes back, and does so", async ({ page, core, makeRepo }) => {
  const text = "kept as committed\n".repeat(5);
  const repo = makeRepo({ files: { "old.txt": text } });
  repo.git("mv", "old.txt", "new.txt");
  const { panel } = await openBase(page, core, repo);
  await expect(changedFiles(panel).getByRole("listitem")).toHaveText([/^R\s*new\.txt/]);
  await expect(changedFiles(panel).getByRole("img", { name: "Renamed" })).toBeVisible();

  await changedFiles(panel).getByRole("button", { name: "new.txt" }).click();
  await card(panel, "new.txt").getByRole("button", { name: "Discard" }).click();
  const confirm = page.getByRole("dialog", { name: "Discard changes?" });
  await expect(confirm).toContainText(
    "new.txt is deleted at this new path, and the file it was renamed from goes back to its last committed state. This cannot be undone.",
  );
  await confirm.getByRole("button", { name: "Discard" }).click();
  await expect(confirm).toHaveCount(0);
  await expect(panel.getByText("No changes in this workspace.")).toBeVisible();
  expect(existsSync(join(repo.path, "new.txt"))).toBe(false);
  expect(readFileSync(join(repo.path, "old.txt"), "utf8")).toBe(text);
  expect(repo.git("status", "--porcelain")).toBe("");
});

test("a card's lines are one Tab stop: the arrows move along them, Enter opens the box, and the keyboard comes back", async ({
  page,
  core,
  makeRepo,
}) => {
  const repo = makeRepo({ files: HEAD_FILES });
  repo.write("src/app.txt", "one\ndeux\nthree\nfour\nfive\nsix\n");
  repo.write("untracked.txt", "x\n");
  const { panel } = await openBase(page, core, repo);
  await changedFiles(panel).getByRole("button", { name: "src/app.txt" }).click();
  const app = card(panel, "src/app.txt");
  const lines = app.getByRole("button", { name: "Comment on this line" });
  // Rows: one, two (removed), deux (added), three, four, five, six.
  await expect(lines).toHaveCount(7);

  await app.getByRole("button", { name: "Mark viewed" }).focus();
  await page.keyboard.press("Tab");
  await expect(lines.nth(0)).toBeFocused();
  // The next Tab leaves the card's lines for the next card.
  await page.keyboard.press("Tab");
  await expect(card(panel, "untracked.txt").getByRole("button", { name: "Collapse file" })).toBeFocused();
  await page.keyboard.press("Shift+Tab");
  await expect(lines.nth(0)).toBeFocused();

  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowDown");
  await expect(lines.nth(2)).toBeFocused();
  await page.keyboard.press("ArrowUp");
  await expect(lines.nth(1)).toBeFocused();
  await page.keyboard.press("End");
  await expect(lines.nth(6)).toBeFocused();
  await page.keyboard.press("Home");
  await expect(lines.nth(0)).toBeFocused();
  await page.keyboard.press("ArrowDown");

  await page.keyboard.press("Enter");
  const box = app.getByRole("textbox", { name: "Comment" });
  await expect(box).toBeFocused();
  await box.press("Escape");
  await expect(box).toHaveCount(0);
  await expect(lines.nth(1)).toBeFocused();
  await page.keyboard.press(" ");
  await box.fill("why drop it?");
  await box.press("Enter");
  await expect(app.getByText("You · app.txt:2 · pending")).toBeVisible();
  await expect(lines.nth(1)).toBeFocused();
  // The line keeps the Tab stop: leaving and coming back lands on it.
  await page.keyboard.press("Tab");
  await page.keyboard.press("Shift+Tab");
  await expect(lines.nth(1)).toBeFocused();
});

test("comments on an old and a new line go to the agent as one review, once no turn runs", async ({ page, core, makeRepo }) => {
  const repo = makeRepo({ files: HEAD_FILES });
  repo.write("src/app.txt", "one\ndeux\nthree\nfour\nfive\nsix\n");
  const socket = await PageSocket.attach(page);
  const { panel, helper, workspaceId } = await openBase(page, core, repo);
  await changedFiles(panel).getByRole("button", { name: "src/app.txt" }).click();
  const app = card(panel, "src/app.txt");

  await lineText(app, "two").click();
  const box = app.getByRole("textbox", { name: "Comment" });
  await expect(box).toBeFocused();
  await box.fill("why drop it?");
  await box.press("Enter");
  await expect(app.getByText("You · app.txt:2 · pending")).toBeVisible();

  // Escape belongs to the box: the panel and its view stay.
  await lineText(app, "three").click();
  await box.press("Escape");
  await expect(box).toHaveCount(0);
  await expect(panel.getByText("Change details")).toBeVisible();

  await panel.getByRole("radio", { name: "Split" }).click();
  await lineText(app, "deux").hover();
  await lineText(app, "deux").locator("xpath=..").getByRole("button", { name: "Comment on this line" }).click();
  await box.fill("keep English");
  await box.press("Shift+Enter");
  await box.pressSequentially("please");
  await box.press("Enter");
  await expect(panel.getByText("2 comments pending across 1 file")).toBeVisible();

  await lineText(app, "six").click();
  await box.fill("not this one");
  await box.press("Enter");
  await expect(panel.getByText("3 comments pending across 1 file")).toBeVisible();
  await app.getByText("not this one").locator("xpath=..").getByRole("button", { name: "Delete comment" }).click();
  await expect(panel.getByText("2 comments pending across 1 file")).toBeVisible();

  // A turn running: the review waits for it.
  const send = panel.getByRole("button", { name: "Send 2 comments" });
  await bridgeCall(helper, "chat_send", {
    workspaceId,
    display: "SLOW_STREAM",
    sent: "SLOW_STREAM",
    attachments: null,
    origin: "user",
    model: null,
    variant: null,
    agent: null,
  });
  await expect(send).toBeDisabled();
  await send.hover({ force: true });
  await expect(page.getByRole("tooltip", { name: "Waiting for the current turn to finish" })).toBeVisible();
  // Cancelled once the agent streams, so the cancel reaches a running turn.
  await expect.poll(() => core.modelRequests().some((r) => JSON.stringify(r.body).includes("SLOW_STREAM")), { timeout: 30_000 }).toBe(true);
  await bridgeCall(helper, "chat_abort", { workspaceId });
  await expect(send).toBeEnabled();

  await send.click();
  const sent = [
    "I reviewed your latest changes in the diff view and left 2 inline comments. Address each one, then briefly summarize what you changed.",
    "",
    "1. src/app.txt, line 2 (removed/old side)",
    "   Line content: two",
    "   Comment: why drop it?",
    "2. src/app.txt, line 2 (new side)",
    "   Line content: deux",
    "   Comment: keep English\nplease",
  ].join("\n");
  await expect.poll(() => socket.calls("chat_send")).toEqual([
    {
      workspaceId,
      display:
        '{"$kind":"review","v":1,"comments":[{"file":"src/app.txt","line":2,"text":"why drop it?"},{"file":"src/app.txt","line":2,"text":"keep English\\nplease"}]}',
      sent,
      attachments: null,
      origin: "user",
      model: null,
      variant: null,
      agent: null,
    },
  ]);
  await expect(panel.getByText("2 comments pending across 1 file")).toHaveCount(0);
  await expect(app.getByText("You · app.txt:2 · pending")).toHaveCount(0);
  // The agent itself gets the prose, not the card's record.
  await expect.poll(() => core.modelRequests().some((r) => JSON.stringify(r.body).includes(JSON.stringify(sent).slice(1, -1)))).toBe(true);
});

/**
 * Runs a real turn to its end. The scripted model has no edit tool: the turn's end is then
 * delivered once more as a turn that edited `edited`, reported by its absolute path as the agent does.
 */
async function endTurnThatEdited(socket: ScriptedSocket, helper: Page, workspaceId: string, edited: string) {
  await bridgeCall(helper, "chat_send", {
    workspaceId,
    display: "hello",
    sent: "hello",
    attachments: null,
    origin: "user",
    model: null,
    variant: null,
    agent: null,
  });
  await expect
    .poll(() => socket.received.some((m) => m.event === "chat:turn" && (m.payload as { status: string }).status === "completed"), {
      timeout: 30_000,
    })
    .toBe(true);
  const turn = socket.received.find((m) => m.event === "chat:turn")!.payload as { summary: Record<string, unknown> };
  socket.emit("chat:turn", { ...turn, summary: { ...turn.summary, stepCount: 1, filesEdited: [edited] } });
}

test("a turn that edited a changed file narrows both views to it", async ({ page, core, makeRepo }) => {
  const repo = makeRepo({ files: HEAD_FILES });
  repo.write("a-long.txt", "short now\n");
  repo.write("src/app.txt", "one\ndeux\nthree\nfour\nfive\n");
  repo.write("untracked.txt", "x\n");
  const socket = await ScriptedSocket.attach(page);
  const { panel, helper, workspaceId } = await openBase(page, core, repo);
  await expect(changedFiles(panel).getByRole("listitem")).toHaveCount(3);

  await endTurnThatEdited(socket, helper, workspaceId, join(repo.path, "src/app.txt"));

  await expect(panel.getByRole("radio", { name: "Last turn 1" })).toBeChecked();
  await expect(changedFiles(panel).getByRole("listitem")).toHaveText([/src\/app\.txt/]);
  await expect(panel.getByRole("button", { name: "2 files from earlier turns hidden — show all changes" })).toBeVisible();

  await changedFiles(panel).getByRole("button", { name: "src/app.txt" }).click();
  await expect(panel.getByRole("region")).toHaveCount(1);
  await expect(panel.getByText("0/1 viewed")).toBeVisible();
  await panel.getByRole("button", { name: "2 files from earlier turns hidden — show all changes" }).click();
  await expect(panel.getByRole("radio", { name: "All 3" })).toBeChecked();
  await expect(card(panel, "src/app.txt").getByText("last turn", { exact: true })).toBeVisible();
  await expect(card(panel, "a-long.txt").getByText("last turn", { exact: true })).toHaveCount(0);

  // Comments on two files, then thrown away at once.
  await lineText(card(panel, "a-long.txt"), "short now").click();
  await panel.getByRole("textbox", { name: "Comment" }).fill("too short");
  await panel.getByRole("textbox", { name: "Comment" }).press("Enter");
  await lineText(card(panel, "src/app.txt"), "deux").click();
  await panel.getByRole("textbox", { name: "Comment" }).fill("English");
  await panel.getByRole("textbox", { name: "Comment" }).press("Enter");
  await expect(panel.getByText("2 comments pending across 2 files")).toBeVisible();
  await panel.getByRole("button", { name: "Discard all" }).click();
  await expect(panel.getByText(/pending across/)).toHaveCount(0);
});

test("a comment being written, and a file with comments, stay when a turn's end narrows the view", async ({ page, core, makeRepo }) => {
  const repo = makeRepo({ files: HEAD_FILES });
  repo.write("a-long.txt", "short now\n");
  repo.write("src/app.txt", "one\ndeux\nthree\nfour\nfive\n");
  repo.write("untracked.txt", "x\ny\n");
  const socket = await ScriptedSocket.attach(page);
  const { panel, helper, workspaceId } = await openBase(page, core, repo);
  await changedFiles(panel).getByRole("button", { name: "a-long.txt" }).click();
  await expect(panel.getByRole("radio", { name: "All 3" })).toBeChecked();

  const box = panel.getByRole("textbox", { name: "Comment" });
  await lineText(card(panel, "untracked.txt"), "y").click();
  await box.fill("why y?");
  await box.press("Enter");
  await lineText(card(panel, "a-long.txt"), "short now").click();
  await box.pressSequentially("half a thought");

  await endTurnThatEdited(socket, helper, workspaceId, join(repo.path, "src/app.txt"));

  await expect(panel.getByRole("radio", { name: "Last turn 1" })).toBeChecked();
  // The turn's file, the one with a comment and the one with a comment being written.
  await expect(panel.getByRole("region")).toHaveCount(3);
  await expect(box).toHaveValue("half a thought");
  await expect(card(panel, "untracked.txt").getByText("why y?")).toBeVisible();

  // The box goes with its card, and comes back with it, as typed.
  await panel.getByRole("button", { name: "Back" }).click();
  await changedFiles(panel).getByRole("button", { name: "src/app.txt" }).click();
  await expect(box).toHaveValue("half a thought");
  await card(panel, "a-long.txt").getByRole("button", { name: "Collapse file" }).click();
  await expect(box).toHaveCount(0);
  await card(panel, "a-long.txt").getByRole("button", { name: "Expand file" }).click();
  await expect(box).toHaveValue("half a thought");

  // Escape throws the draft away: nothing keeps its file in view any more.
  await box.press("Escape");
  await expect(panel.getByRole("region")).toHaveCount(2);
  await expect(card(panel, "a-long.txt")).toHaveCount(0);
  await expect(panel.getByRole("button", { name: "1 file from earlier turns hidden — show all changes" })).toBeVisible();
});

test("a diff answer overtaken by a newer reload is dropped", async ({ page, core, makeRepo }) => {
  const repo = makeRepo({ files: HEAD_FILES });
  repo.write("src/app.txt", "one\nOLDER\nthree\nfour\nfive\n");
  const socket = await ScriptedSocket.attach(page);
  const { panel } = await openBase(page, core, repo);
  await expect(changedFiles(panel).getByRole("button", { name: "src/app.txt" })).toBeVisible();

  const releaseOlder = socket.holdNext("workspace_file_diff");
  await changedFiles(panel).getByRole("button", { name: "src/app.txt" }).click();
  await expect.poll(() => socket.calls("workspace_file_diff").length).toBe(1);
  repo.write("src/app.txt", "one\nNEWER\nthree\nfour\nfive\nsix\n");
  const app = card(panel, "src/app.txt");
  await expect(lineText(app, "NEWER")).toBeVisible();

  releaseOlder();
  const older = socket.sent.find((m) => m.cmd === "workspace_file_diff")!;
  await expect.poll(() => socket.received.some((m) => m.id === older.id)).toBe(true);
  await page.waitForTimeout(200);
  await expect(lineText(app, "NEWER")).toBeVisible();
  await expect(lineText(app, "OLDER")).toHaveCount(0);
});

test("Files tab: the tree, the viewer's texts and the external editor", async ({ page, core, makeRepo }) => {
  const binary = Buffer.alloc(2048, 7);
  binary[10] = 0;
  const repo = makeRepo({
    files: { "src/a.txt": "in src\n", "src/lib/b.txt": "deep\n", "README.md": "readme\n", "a.txt": "first\nsecond\n", "empty.txt": "" },
  });
  writeFileSync(join(repo.path, "bin.dat"), binary);
  writeFileSync(join(repo.path, "big.txt"), `${"x".repeat(1023)}\n`.repeat(2560)); // 2.5 MiB
  repo.write("gone-soon.txt", "here\n");
  // The user's editor, standing in: it notes what it was asked to open.
  const opened = join(core.root, "editor.txt");
  writeFileSync(join(core.binDir, "code"), `#!/bin/sh\nprintf '%s\\n' "$*" >> '${opened}'\n`);
  chmodSync(join(core.binDir, "code"), 0o755);

  const { panel } = await openBase(page, core, repo);
  await panel.getByRole("tab", { name: "Files" }).click();
  const tree = panel.getByRole("list", { name: "Files" });
  const rows = tree.getByRole("button", { name: /^(?!Open in external editor$)/ });
  await expect(rows).toHaveText(["src", "a.txt", "big.txt", "bin.dat", "empty.txt", "gone-soon.txt", "README.md"]);
  await tree.getByRole("button", { name: "src" }).click();
  await expect(tree.getByRole("button", { name: "src" })).toHaveAttribute("aria-expanded", "true");
  await expect(rows).toHaveText(["src", "lib", "a.txt", "a.txt", "big.txt", "bin.dat", "empty.txt", "gone-soon.txt", "README.md"]);

  const topA = rows.nth(3);
  await topA.hover();
  await topA.locator("xpath=..").getByRole("button", { name: "Open in external editor" }).click();
  await expect.poll(() => (existsSync(opened) ? readFileSync(opened, "utf8") : "")).toBe(`${repo.path}/a.txt\n`);

  const viewerFor = async (name: string) => {
    await tree.getByRole("button", { name, exact: true }).last().click();
    await expect(panel.getByRole("heading", { name })).toBeVisible();
  };
  const back = () => panel.getByRole("button", { name: "Back" }).click();

  await viewerFor("a.txt");
  await expect(panel.getByText("2 lines · 13 B")).toBeVisible();
  await expect(panel.getByText("second", { exact: true })).toBeVisible();
  await back();
  // Back lands on the Changes tab; the Files tab loads afresh, every folder closed.
  await expect(panel.getByRole("tab", { name: "Changes", selected: true })).toBeVisible();
  await panel.getByRole("tab", { name: "Files" }).click();
  await expect(tree.getByRole("button", { name: "src" })).toHaveAttribute("aria-expanded", "false");

  await viewerFor("empty.txt");
  await expect(panel.getByText("1 lines · 0 B")).toBeVisible();
  await back();
  await panel.getByRole("tab", { name: "Files" }).click();
  await viewerFor("bin.dat");
  await expect(panel.getByText("Binary file not shown (2.0 KB).")).toBeVisible();
  await back();
  await panel.getByRole("tab", { name: "Files" }).click();
  await viewerFor("big.txt");
  await expect(panel.getByText("2048 lines · 2.5 MB")).toBeVisible();
  await expect(panel.getByText("truncated", { exact: true })).toBeVisible();
  await back();

  await panel.getByRole("tab", { name: "Files" }).click();
  await expect(tree.getByRole("button", { name: "gone-soon.txt" })).toBeVisible();
  rmSync(join(repo.path, "gone-soon.txt"));
  await viewerFor("gone-soon.txt");
  await expect(panel.getByText("Could not open this file.")).toBeVisible();
  await expect(panel.getByText(/No such file or directory/)).toBeVisible();
});

test("a workspace whose folder was deleted says so in the Files tab and when a message is sent", async ({ page, core, makeRepo }) => {
  const repo = makeRepo();
  const { panel } = await openBase(page, core, repo);
  await panel.getByRole("tab", { name: "Files" }).click();
  await expect(panel.getByRole("list", { name: "Files" }).getByRole("button", { name: "README.md" })).toBeVisible();
  await panel.getByRole("tab", { name: "Changes" }).click();
  rmSync(repo.path, { recursive: true, force: true });
  const gone = `workspace folder no longer exists: ${repo.path}`;

  await panel.getByRole("tab", { name: "Files" }).click();
  await expect(panel.getByText("Could not list the files.")).toBeVisible();
  await expect(panel.getByText(gone, { exact: true })).toBeVisible();

  const composer = page.getByRole("combobox", { name: "Ask the agent…" });
  await composer.fill("hello");
  await composer.press("Enter");
  // In the Files tab, under the composer, and in the session's sidebar row.
  await expect(page.getByText(gone, { exact: true })).toHaveCount(3);
  // What was typed is put back for when the folder is there again.
  await expect(composer).toHaveValue("hello");
});

test("an editor that is not installed is reported", async ({ page, core, makeRepo }) => {
  const repo = makeRepo();
  await page.addInitScript(() => {
    const prefs = JSON.parse(localStorage.getItem("grovekeep.prefs") ?? "{}");
    localStorage.setItem("grovekeep.prefs", JSON.stringify({ ...prefs, editorApp: "Zed" }));
  });
  const { panel } = await openBase(page, core, repo);
  await panel.getByRole("tab", { name: "Files" }).click();
  const row = panel.getByRole("list", { name: "Files" }).getByRole("button", { name: "README.md" });
  await row.hover();
  await row.locator("xpath=..").getByRole("button", { name: "Open in external editor" }).click();
  const toast = page.locator(".cn-toast");
  await expect(toast).toContainText("Could not open");
  // The program looked for and where, as code, then the system's text.
  await expect(toast).toContainText("Could not open Zed: zed was not found on PATH: No such file or directory (os error 2)");
  await expect(toast.locator("code")).toHaveText("zed");
});

// A local MCP server for opencode to start: it answers the handshake and lists no tools.
const PROBE_MCP = `const rl = require("readline").createInterface({ input: process.stdin });
rl.on("line", (line) => {
  let m;
  try { m = JSON.parse(line); } catch { return; }
  if (m.id === undefined) return;
  const send = (o) => process.stdout.write(JSON.stringify({ jsonrpc: "2.0", id: m.id, ...o }) + "\\n");
  if (m.method === "initialize")
    send({ result: { protocolVersion: (m.params && m.params.protocolVersion) || "2024-11-05", capabilities: { tools: {} }, serverInfo: { name: "probe", version: "1.0.0" } } });
  else if (m.method === "tools/list") send({ result: { tools: [] } });
  else if (m.method === "ping") send({ result: {} });
  else send({ error: { code: -32601, message: "no such method" } });
});
`;

test.describe("Config tab over the real opencode server", () => {
  test("with no MCP server configured it says so; restart and the log", async ({ page, core, makeRepo }) => {
    const repo = makeRepo();
    // The desktop's opener, standing in: it notes what it was asked to open.
    writeFileSync(join(core.binDir, "xdg-open"), "#!/bin/sh\nexit 0\n");
    chmodSync(join(core.binDir, "xdg-open"), 0o755);
    const socket = await PageSocket.attach(page);
    const { panel, workspaceId } = await openBase(page, core, repo);
    await panel.getByRole("tab", { name: "Config" }).click();

    await expect(panel.getByText("No MCP servers configured.")).toBeVisible({ timeout: 30_000 });
    await expect(panel.getByText("No LSP servers running.")).toBeVisible();
    await expect(panel.getByText("Runtime tools appear here when the engine's server is reachable.")).toBeVisible();
    await expect(panel.getByText(/Couldn't reach the engine server/)).toHaveCount(0);

    await panel.getByRole("button", { name: "Restart engine" }).click();
    await expect.poll(() => socket.calls("chat_new_session")).toEqual([{ workspaceId, reason: "cleared" }]);
    await panel.getByRole("button", { name: "Open debug log" }).click();
    await expect.poll(() => socket.calls("open_external")).toEqual([
      { path: join(core.dataDir, "grovekeep.log"), app: null },
    ]);
  });

  test("MCP servers with their states, and a switch that disconnects and connects", async ({ page, core, makeRepo }) => {
    const script = join(core.root, "probe-mcp.cjs");
    writeFileSync(script, PROBE_MCP);
    const repo = makeRepo({
      files: {
        "README.md": "x\n",
        "opencode.json": JSON.stringify({
          mcp: {
            probe: { type: "local", command: [process.execPath, script] },
            unreachable: { type: "remote", url: "http://127.0.0.1:9/mcp" },
          },
        }),
      },
    });
    const socket = await PageSocket.attach(page);
    const { panel, workspaceId } = await openBase(page, core, repo);
    await panel.getByRole("tab", { name: "Config" }).click();

    const mcp = panel.getByRole("region", { name: "MCP servers" });
    const probe = mcp.getByRole("switch", { name: "probe" });
    await expect(probe).toBeChecked({ timeout: 30_000 });
    await expect(mcp.getByRole("listitem").filter({ hasText: "probe" })).toContainText("connected");
    await expect(mcp.getByRole("listitem").filter({ hasText: "unreachable" })).toContainText("failed");
    await expect(mcp.getByRole("switch", { name: "unreachable" })).not.toBeChecked();
    await expect(mcp).toContainText("2");

    await probe.click();
    await expect(probe).not.toBeChecked();
    await expect(mcp.getByRole("listitem").filter({ hasText: "probe" })).toContainText("disabled");
    await probe.click();
    await expect(mcp.getByRole("listitem").filter({ hasText: "probe" })).toContainText("connected");
    await expect(probe).toBeChecked();
    expect(socket.calls("mcp_disconnect")).toEqual([{ workspaceId, name: "probe" }]);
    expect(socket.calls("mcp_connect")).toEqual([{ workspaceId, name: "probe" }]);
  });
});

test("a diff of 10,000 new lines keeps every line findable in few elements, and a line scrolled to is its row in the first frame", async ({
  page,
  core,
  makeRepo,
}) => {
  const repo = makeRepo();
  repo.write("big.txt", longDiffText());
  const { panel } = await openBase(page, core, repo);
  await changedFiles(panel).getByRole("button", { name: "big.txt" }).click();
  await expect(lineText(card(panel, "big.txt"), "line 10000")).toBeAttached({ timeout: 30_000 });
  const held = await page.evaluate(longDiffHeld, CHANGES);
  expect(held.found).toBe(true);
  expect(held.elements).toBeLessThan(LONG_DIFF_LINES / 2);
  for (const line of ["line 5000", "line 2500", "line 8000"])
    expect(await page.evaluate(scrollToLine, { changes: CHANGES, line })).toMatch(/^\d+ \+$/);
  const row = card(panel, "big.txt").locator(".diff-row", { has: page.getByText("line 8000", { exact: true }) });
  await row.hover();
  await row.getByRole("button", { name: "Comment on this line" }).click();
  await expect(page.getByRole("textbox", { name: "Comment" })).toBeFocused();
  // Closed again, the box leaves the rows around it as they were.
  await page.keyboard.press("Escape");
  await expect(page.getByRole("textbox", { name: "Comment" })).toHaveCount(0);
  await expect(row.getByRole("button", { name: "Comment on this line" })).toBeFocused();
});

test("a change of hundreds of files: the list draws what is in view and the keys reach every row; the diff view draws the cards near the view and keeps every card reachable", async ({
  page,
  core,
  makeRepo,
}) => {
  const repo = makeRepo({ files: HEAD_FILES });
  const name = (i: number) => `many/f${String(i).padStart(3, "0")}.txt`;
  for (let i = 0; i < 400; i++) repo.write(name(i), Array.from({ length: 40 }, (_, k) => `${name(i)} line ${k + 1}`).join("\n") + "\n");
  const { panel } = await openBase(page, core, repo);
  const list = changedFiles(panel);
  await expect(list.getByRole("listitem").first()).toHaveAttribute("aria-setsize", "400");
  expect(await list.getByRole("listitem").count()).toBeLessThan(100);

  await list.getByRole("button", { name: name(0) }).focus();
  await page.keyboard.press("End");
  await expect(list.getByRole("button", { name: name(399) })).toBeFocused();
  await page.keyboard.press("ArrowUp");
  await expect(list.getByRole("button", { name: name(398) })).toBeFocused();
  await page.keyboard.press("Home");
  await expect(list.getByRole("button", { name: name(0) })).toBeFocused();
  await page.keyboard.press("ArrowDown");
  await expect(list.getByRole("button", { name: name(1) })).toBeFocused();

  await list.getByRole("button", { name: name(1) }).click();
  await expect(lineText(card(panel, name(1)), `${name(1)} line 40`)).toBeVisible();
  await expect(panel.getByRole("region")).toHaveCount(400);
  // Far below the view a card stands at its height, its lines not drawn until it comes near.
  const far = card(panel, name(399));
  await expect(far.locator(".diff-row")).toHaveCount(0);
  await far.scrollIntoViewIfNeeded();
  await expect(lineText(far, `${name(399)} line 40`)).toBeVisible();
  await expect(far.getByRole("button", { name: "Mark viewed" })).toBeVisible();
});
