// The session screen against the real core, real git and the real opencode on the scripted
// model: the chat's transcript as it streams, tool calls and their permission cards, the orders
// of arrival the chat state must survive, unsafe agent output, and the changes panel's frame.
import { execFileSync } from "node:child_process";
import { readdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";

import { type AppCore, bridgeCall, bridgeListen, expect, prepare, test } from "./fixtures";
import { coreExecutable } from "./core";
import { TranscriptSocket } from "./transcript-socket";
import { expectPiecesDrawnAsWhole, LONG_PARAGRAPH, wordPlaces } from "./streamed-paragraph";

type Page = import("@playwright/test").Page;
type Workspace = { id: string; branch: string; kind: string; path: string };
type Project = { id: string; workspaces: Workspace[] };

const SEEDER = join(dirname(coreExecutable()), "bench/web/web_seed_chat");

const transcript = (page: Page) => page.getByRole("log", { name: "Conversation" });
const sidebar = (page: Page) => page.getByRole("navigation", { name: "Sidebar" });
const panel = (page: Page) => page.getByRole("complementary", { name: "Changes", includeHidden: true });

/** A worktree whose chat already holds `entries` stored entries, the core started again on them. */
async function seededWorktree(page: Page, core: AppCore, repoPath: string, entries: number) {
  const { worktrees: [ws] } = await prepare(page, core, (h) => projectWithWorktrees(h, repoPath));
  await core.stop();
  execFileSync(SEEDER, [join(core.dataDir, "chat.db"), ws.id, String(entries)]);
  await core.start();
  // The new start hands out a new boot code; a page of its own takes it.
  await prepare(page, core, async () => {});
  return ws;
}

async function projectWithWorktrees(helper: Page, path: string, count = 1) {
  const project = await bridgeCall<Project>(helper, "add_project", { path });
  const worktrees: Workspace[] = [];
  for (let i = 0; i < count; i++)
    worktrees.push(await bridgeCall<Workspace>(helper, "create_workspace", { projectId: project.id, base: null, initPrompt: null }));
  return { project, worktrees };
}

const send = (page: Page, workspaceId: string, text: string, attachments: unknown = null) =>
  bridgeCall(page, "chat_send", {
    workspaceId,
    display: text,
    sent: text,
    attachments,
    origin: "user",
    model: null,
    variant: null,
    agent: null,
  });

async function openSession(page: Page, workspace: Workspace) {
  await sidebar(page).getByRole("button", { name: workspace.branch }).click();
  await expect(page.getByRole("heading", { name: new RegExp(`${workspace.branch}$`) })).toBeVisible();
}

async function turnEnded(page: Page, workspaceId: string) {
  const tap = await bridgeListen<{ workspaceId: string }>(page, "chat:turn");
  return { wait: () => tap.waitFor((p) => p.workspaceId === workspaceId, 30_000) };
}

test.describe("the transcript", () => {
  test("a streamed answer lands in its own block, in order, after the thinking step", async ({ page, core, makeRepo }) => {
    const repo = makeRepo();
    const { worktrees: [ws] } = await prepare(page, core, (h) => projectWithWorktrees(h, repo.path));
    await page.goto(core.origin + "/");
    await openSession(page, ws);
    await expect(transcript(page).getByText("Send a prompt to begin.")).toBeVisible();

    const ended = await turnEnded(page, ws.id);
    await send(page, ws.id, "THINK_THEN_ANSWER");
    const log = transcript(page);
    await expect(log.getByText("THINK_THEN_ANSWER")).toBeVisible();
    await ended.wait();

    const group = log.getByRole("button", { name: /^Worked 1 step/ });
    await expect(group).toHaveAttribute("aria-expanded", "true");
    const thought = log.getByRole("button", { name: /^Thought Weighing the options\./ });
    await expect(thought).toBeVisible();
    const answer = log.getByText("alpha beta gamma delta epsilon.", { exact: true });
    await expect(answer).toBeVisible();
    // The answer is drawn below the work group, as one paragraph of its own.
    const [groupBox, answerBox] = [await group.boundingBox(), await answer.boundingBox()];
    expect(answerBox!.y).toBeGreaterThan(groupBox!.y + groupBox!.height);

    const reasoning = log.getByText("Weighing the options.", { exact: true });
    await expect(reasoning).toHaveCount(1);
    await thought.click();
    await expect(reasoning).toHaveCount(2);
    await group.click();
    await expect(thought).toHaveCount(0);
    await expect(answer).toBeVisible();
  });

  test("a tool call asks first; allowing it from the card runs it and its row shows the output", async ({
    page,
    core,
    makeRepo,
  }) => {
    const repo = makeRepo();
    const { worktrees: [ws] } = await prepare(page, core, (h) => projectWithWorktrees(h, repo.path));
    const socket = await TranscriptSocket.attach(page);
    await page.goto(core.origin + "/");
    await openSession(page, ws);

    await send(page, ws.id, "RUN_BASH please");
    const log = transcript(page);
    const card = log.getByRole("group", { name: /echo tool-output-42/ });
    await expect(card).toBeVisible({ timeout: 30_000 });
    const row = log.getByRole("button", { name: /^Ran echo tool-output-42/ });
    await expect(row).toContainText("needs permission");
    await expect(card.getByRole("button")).toHaveText(["Allow once", "Always allow", "Reject", "Cancel"]);

    await card.getByRole("button", { name: "Allow once" }).click();
    await expect(card).toHaveCount(0);
    const [answer] = socket.calls("chat_answer_permission");
    expect(answer).toMatchObject({ workspaceId: ws.id, optionId: expect.any(String) });
    expect(answer.optionId).not.toBeNull();

    await expect(log.getByText("The command has finished.")).toBeVisible({ timeout: 30_000 });
    await expect(row).not.toContainText("needs permission");
    await row.click();
    await expect(log.getByText("tool-output-42", { exact: true })).toBeVisible();
  });

  test("a request the agent raised while the page looked elsewhere is answered when the session opens, also after a reload", async ({
    page,
    core,
    makeRepo,
  }) => {
    const repo = makeRepo();
    const { worktrees: [ws] } = await prepare(page, core, (h) => projectWithWorktrees(h, repo.path));
    await page.goto(core.origin + "/");
    await openSession(page, ws);
    await sidebar(page).getByRole("button", { name: "Home" }).click();

    for (const away of ["home", "reload"] as const) {
      const asked = await bridgeListen<{ workspaceId: string }>(page, "chat:permission");
      await send(page, ws.id, `RUN_COMMAND:echo answered-after-${away}`);
      await asked.waitFor((p) => p.workspaceId === ws.id, 45_000);
      // The turn waits for the answer: it cannot end before the tap listens.
      if (away === "reload") await page.reload();
      const ended = await turnEnded(page, ws.id);
      await openSession(page, ws);
      const card = transcript(page).getByRole("group", { name: new RegExp(`echo answered-after-${away}`) });
      await card.getByRole("button", { name: "Allow once" }).click();
      await ended.wait();
      await expect(card).toHaveCount(0);
      await expect(transcript(page).getByText("The command has finished.")).toHaveCount(away === "home" ? 1 : 2);
      await sidebar(page).getByRole("button", { name: "Home" }).click();
    }
  });

  test("three turns in a row with a request answered from the page leave no card behind", async ({ page, core, makeRepo }) => {
    const repo = makeRepo();
    const { worktrees: [ws] } = await prepare(page, core, (h) => projectWithWorktrees(h, repo.path));
    await page.goto(core.origin + "/");
    await openSession(page, ws);
    const log = transcript(page);
    for (let turn = 1; turn <= 3; turn++) {
      const ended = await turnEnded(page, ws.id);
      await page.getByRole("combobox", { name: "Ask the agent…" }).fill(`RUN_COMMAND:echo turn-${turn}`);
      await page.keyboard.press("Enter");
      await log.getByRole("group", { name: new RegExp(`echo turn-${turn}`) }).getByRole("button", { name: "Allow once" }).click();
      await ended.wait();
      await expect(log.getByText("The command has finished.")).toHaveCount(turn);
      await expect(log.getByRole("button", { name: "Allow once" })).toHaveCount(0);
      await expect(log.getByText("needs permission")).toHaveCount(0);
    }
  });

  test("Cancel on a permission card answers with no option", async ({ page, core, makeRepo }) => {
    const repo = makeRepo();
    const { worktrees: [ws] } = await prepare(page, core, (h) => projectWithWorktrees(h, repo.path));
    const socket = await TranscriptSocket.attach(page);
    await page.goto(core.origin + "/");
    await openSession(page, ws);

    const ended = await turnEnded(page, ws.id);
    await send(page, ws.id, "RUN_BASH please");
    const card = transcript(page).getByRole("group", { name: /echo tool-output-42/ });
    await card.getByRole("button", { name: "Cancel" }).click();
    await expect(card).toHaveCount(0);
    expect(socket.calls("chat_answer_permission")).toEqual([
      { workspaceId: ws.id, requestId: expect.any(String), optionId: null },
    ]);
    await ended.wait();
    await expect(transcript(page).getByText("tool-output-42", { exact: true })).toHaveCount(0);
  });

  test("the chat of another workspace leaves this one's transcript alone", async ({ page, core, makeRepo }) => {
    const repo = makeRepo();
    const { worktrees: [shown, other] } = await prepare(page, core, (h) => projectWithWorktrees(h, repo.path, 2));
    await page.goto(core.origin + "/");
    await openSession(page, shown);

    const ended = await turnEnded(page, other.id);
    await send(page, other.id, "a message for the other workspace");
    await ended.wait();
    const log = transcript(page);
    await expect(log.getByText("Send a prompt to begin.")).toBeVisible();
    await expect(log.getByText("a message for the other workspace")).toHaveCount(0);
    await expect(log.getByText("Hello from the scripted model.")).toHaveCount(0);
  });

  test("an entry sent again under its seq replaces the one shown; an agent's image opens over the window", async ({
    page,
    core,
    makeRepo,
  }) => {
    const repo = makeRepo();
    const { worktrees: [ws] } = await prepare(page, core, (h) => projectWithWorktrees(h, repo.path));
    const socket = await TranscriptSocket.attach(page);
    await page.goto(core.origin + "/");
    await openSession(page, ws);
    const ended = await turnEnded(page, ws.id);
    await send(page, ws.id, "first words");
    await ended.wait();

    const entries = socket.delivered.filter((e) => e.event === "chat:entry").map((e) => e.payload.entry as Record<string, unknown>);
    const user = entries.find((e) => e.type === "user")!;
    const assistant = entries.find((e) => e.type === "assistant")!;
    socket.inject("chat:entry", { workspaceId: ws.id, entry: { ...user, display: "second words" } });
    const log = transcript(page);
    await expect(log.getByText("second words")).toBeVisible();
    await expect(log.getByText("first words")).toHaveCount(0);
    await expect(log.getByText("Hello from the scripted model.")).toHaveCount(1);

    // A pixel the agent sent inline, and a file it only names by an address.
    const dot = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
    socket.inject("chat:block", {
      workspaceId: ws.id, entrySeq: assistant.seq, textAppend: null,
      block: { type: "file", block_id: "f1", name: "chart.png", mime: "image/png", url: dot },
    });
    socket.inject("chat:block", {
      workspaceId: ws.id, entrySeq: assistant.seq, textAppend: null,
      block: { type: "file", block_id: "f2", name: "remote.png", mime: "image/png", url: "https://example.invalid/remote.png" },
    });
    await expect(log.getByText("📎 remote.png")).toBeVisible();
    await expect(log.locator("img")).toHaveCount(1);
    await log.getByRole("button", { name: "View chart.png" }).click();
    const overlay = page.getByRole("dialog", { name: "chart.png" });
    await expect(overlay.getByRole("img", { name: "chart.png" })).toBeVisible();
    await overlay.click({ position: { x: 20, y: 20 } });
    await expect(overlay).toHaveCount(0);
  });

  test("Load earlier messages pressed twice before the page comes leaves every entry once", async ({
    page,
    core,
    makeRepo,
  }) => {
    const ws = await seededWorktree(page, core, makeRepo().path, 200);
    const socket = await TranscriptSocket.attach(page);
    await page.goto(core.origin + "/");
    await openSession(page, ws);

    const log = transcript(page);
    const users = log.locator("[data-slot=user-message]");
    await expect(users).toHaveCount(25);
    const more = log.getByRole("button", { name: "Load earlier messages" });
    const release = socket.holdAnswer("chat_history");
    await more.click();
    await more.click();
    await socket.until(() => socket.coreAnswered("chat_history"), "the first older page");
    release();
    await expect(users).toHaveCount(50);
    expect(socket.calls("chat_history")).toHaveLength(1);

    await more.click();
    await expect(users).toHaveCount(75);
    await more.click();
    await expect(users).toHaveCount(100);
    await expect(more).toHaveCount(0);
    // Text content, not the rendered text: runs of entries far from the view are not laid out.
    const texts = await users.allTextContents();
    expect(texts).toEqual(Array.from({ length: 100 }, (_, i) => `Please look at failing test number ${i} in the fixture suite.`));
  });

  test("the list follows new entries while the view is within 48 px of the bottom, and not after the user scrolled up", async ({
    page,
    core,
    makeRepo,
  }) => {
    const ws = await seededWorktree(page, core, makeRepo().path, 20);
    await page.goto(core.origin + "/");
    await openSession(page, ws);
    const log = transcript(page);
    const gap = () => log.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight);
    await expect.poll(gap).toBeLessThanOrEqual(1);

    await log.evaluate((el) => el.scrollBy(0, -40));
    let ended = await turnEnded(page, ws.id);
    await send(page, ws.id, "still following");
    await ended.wait();
    await expect(log.getByText("Hello from the scripted model.")).toBeInViewport();
    await expect.poll(gap).toBeLessThanOrEqual(1);

    await log.evaluate((el) => el.scrollBy(0, -300));
    const top = await log.evaluate((el) => el.scrollTop);
    ended = await turnEnded(page, ws.id);
    await send(page, ws.id, "no longer following");
    await ended.wait();
    await expect(log.getByText("no longer following")).toBeAttached();
    expect(await log.evaluate((el) => el.scrollTop)).toBe(top);
  });

  test("a long paragraph drawn while it streams has every word where the finished one has it, also after the panel narrows it", async ({
    page,
    core,
    makeRepo,
  }) => {
    const repo = makeRepo();
    const { worktrees: [ws] } = await prepare(page, core, (h) => projectWithWorktrees(h, repo.path));
    await page.goto(core.origin + "/");
    await openSession(page, ws);
    const ended = await turnEnded(page, ws.id);
    await send(page, ws.id, LONG_PARAGRAPH);
    await expectPiecesDrawnAsWhole({
      places: () => page.evaluate(wordPlaces),
      togglePanel: () => page.getByRole("button", { name: "Toggle changes" }).click(),
      ended: async () => {
        await ended.wait();
        await expect(page.getByRole("button", { name: "Stop" })).toHaveCount(0);
      },
    });
  });

  test("busy lasts until the turn's end arrives, not until its text has", async ({ page, core, makeRepo }) => {
    const repo = makeRepo();
    const { worktrees: [ws] } = await prepare(page, core, (h) => projectWithWorktrees(h, repo.path));
    const socket = await TranscriptSocket.attach(page);
    await page.goto(core.origin + "/");
    await openSession(page, ws);

    const release = socket.holdEvent("chat:turn");
    await send(page, ws.id, "THINK_THEN_ANSWER");
    const log = transcript(page);
    await expect(log.getByText("alpha beta gamma delta epsilon.")).toBeVisible({ timeout: 30_000 });
    await socket.until(() => socket.emitted.some((e) => e.event === "chat:turn"), "the core's chat:turn");
    await expect(log.getByRole("button", { name: /^Working — 1 step/ })).toBeVisible();
    await expect(page.getByRole("button", { name: "Stop" })).toBeVisible();
    release();
    await expect(log.getByRole("button", { name: /^Worked 1 step/ })).toBeVisible();
    await expect(page.getByRole("button", { name: "Stop" })).toHaveCount(0);
  });

  test("a turn that ends while the chat first loads is not lost", async ({ page, core, makeRepo }) => {
    const repo = makeRepo();
    const { worktrees: [ws] } = await prepare(page, core, (h) => projectWithWorktrees(h, repo.path));
    const socket = await TranscriptSocket.attach(page);
    await page.goto(core.origin + "/");
    await expect(sidebar(page)).toBeVisible();
    const blocks = await bridgeListen<{ workspaceId: string }>(page, "chat:block");
    await send(page, ws.id, "BENCH_STREAM chunks=60 delay=40");
    await blocks.waitFor((p) => p.workspaceId === ws.id, 30_000);

    // The snapshot is read while the answer streams; the rest of the turn reaches the page first.
    const release = socket.holdAnswer("chat_open");
    await sidebar(page).getByRole("button", { name: ws.branch }).click();
    await socket.until(() => socket.coreAnswered("chat_open"), "chat_open");
    await socket.until(
      () => socket.delivered.some((e) => e.event === "chat:turn" && e.payload.workspaceId === ws.id),
      "chat:turn at the page",
      30_000,
    );
    release();

    const log = transcript(page);
    await expect(log.getByText("BENCH_STREAM chunks=60 delay=40")).toBeVisible();
    await expect(page.getByRole("button", { name: "Stop" })).toHaveCount(0);
    // The finished turn reads as it does when loaded afresh, in a page of its own: no piece lost or repeated.
    const fresh = await page.context().newPage();
    await fresh.goto(core.origin + "/");
    await openSession(fresh, ws);
    await expect(transcript(fresh).getByText("BENCH_STREAM chunks=60 delay=40")).toBeVisible();
    const stored = await transcript(fresh).textContent();
    await fresh.close();
    await expect.poll(() => log.textContent()).toBe(stored);
  });

  test("agent markdown cannot inject markup, run script links or fetch images", async ({ page, core, makeRepo }) => {
    const repo = makeRepo();
    const { worktrees: [ws] } = await prepare(page, core, (h) => projectWithWorktrees(h, repo.path));
    const requested: string[] = [];
    page.on("request", (r) => requested.push(r.url()));
    page.on("dialog", (d) => void d.dismiss());
    await page.goto(core.origin + "/");
    await openSession(page, ws);

    const dot = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
    const ended = await turnEnded(page, ws.id);
    await send(page, ws.id, "UNSAFE_MARKDOWN", [
      { mime: "image/png", url: dot, filename: "dot.png" },
      { mime: "image/png", url: `${core.origin}/attached.png`, filename: "remote.png" },
    ]);
    await ended.wait();

    const log = transcript(page);
    await expect(log.getByText('Raw <b>bold</b> and <img src="x" onerror="alert(1)"> stay text.')).toBeVisible();
    await expect(log.locator("b, [onerror]")).toHaveCount(0);
    await expect(log.getByText("click me")).toBeVisible();
    await expect(log.getByRole("link", { name: "click me" })).toHaveCount(0);
    await expect(log.getByRole("link", { name: "remote pixel" })).toHaveAttribute("href", /\/pixel\.png$/);
    await expect(log.getByRole("img")).toHaveCount(1);
    await expect(log.getByRole("img", { name: "dot.png" })).toBeVisible();
    await expect(log.getByText("remote.png")).toBeVisible();
    expect(requested.filter((u) => /pixel\.png|attached\.png|\/x$/.test(u))).toEqual([]);
    expect(core.modelRequests().filter((r) => r.url.includes("pixel"))).toEqual([]);
  });

  test("after a restart of the core the transcript reads as it did", async ({ page, core, makeRepo }) => {
    const repo = makeRepo();
    const { worktrees: [ws] } = await prepare(page, core, (h) => projectWithWorktrees(h, repo.path));
    await page.goto(core.origin + "/");
    await openSession(page, ws);
    let ended = await turnEnded(page, ws.id);
    // A review from the diff view: its display is the payload the card is drawn from.
    const review = { $kind: "review", v: 1, comments: [{ file: "src/app.ts", line: 12, text: "use y here" }, { file: "README.md", line: 3, text: "typo" }] };
    await bridgeCall(page, "chat_send", {
      workspaceId: ws.id, display: JSON.stringify(review), sent: "THINK_THEN_ANSWER", attachments: null, origin: "user",
      model: null, variant: null, agent: null,
    });
    await ended.wait();
    await expect(transcript(page).getByText("Review feedback")).toBeVisible();
    await expect(transcript(page).getByText("2 comments · 2 files")).toBeVisible();
    await expect(transcript(page).getByText("app.ts:12")).toBeVisible();
    ended = await turnEnded(page, ws.id);
    await send(page, ws.id, "RUN_BASH please");
    await transcript(page).getByRole("button", { name: "Allow once" }).click();
    await ended.wait();
    await expect(transcript(page).getByText("The command has finished.")).toBeVisible();
    const before = await transcript(page).textContent();

    // Stopped at once after the turn's end: the answer's final entry is written before the exit.
    expect(await core.restart()).toEqual({ code: 0, signal: null });
    await core.openApp(page);
    await openSession(page, ws);
    await expect(transcript(page).getByText("The command has finished.")).toBeVisible();
    expect(await transcript(page).textContent()).toBe(before);
  });

  test("a turn cut by a quit says so after the restart, and the quit leaves only chat.db", async ({ page, core, makeRepo }) => {
    const repo = makeRepo();
    const { worktrees: [ws] } = await prepare(page, core, (h) => projectWithWorktrees(h, repo.path));
    await page.goto(core.origin + "/");
    await openSession(page, ws);
    await send(page, ws.id, "SLOW_STREAM parts=400 delay=50");
    await expect(transcript(page).getByText(/part5 /)).toBeVisible({ timeout: 45_000 });

    // Quit while the answer streams: the exit work ends the turn's writes and closes chat.db.
    expect(await core.stop()).toEqual({ code: 0, signal: null });
    const left = readdirSync(core.dataDir).filter((name) => name.startsWith("chat.db"));
    expect(left).toEqual(["chat.db"]);

    await core.start();
    await core.openApp(page);
    await openSession(page, ws);
    await expect(transcript(page).getByText(/part5 /)).toBeVisible();
    await expect(transcript(page).getByText("Grovekeep was closed while this turn ran.")).toBeVisible();
    await expect(transcript(page).getByText("The turn ended with an error.")).toHaveCount(0);
    await page.screenshot({ path: test.info().outputPath("turn-cut-by-a-quit.png") });
  });
});

test.describe("the session frame", () => {
  test("the header by workspace kind, and the changed-file badge", async ({ page, core, makeRepo }) => {
    const repo = makeRepo();
    const { worktrees: [ws] } = await prepare(page, core, async (h) => {
      await bridgeCall(h, "create_quick_chat", { initPrompt: null });
      return projectWithWorktrees(h, repo.path);
    });
    await page.goto(core.origin + "/");
    const toggle = page.getByRole("button", { name: "Toggle changes" });

    await openSession(page, ws);
    await expect(page.getByRole("group", { name: "Workspace actions" })).toBeVisible();
    await expect(toggle).toHaveText("");
    const touch = (from: number, to: number) => {
      for (let i = from; i <= to; i++) writeFileSync(join(ws.path, `f${i}.txt`), "x\n");
    };
    touch(1, 2);
    await expect(toggle).toHaveText("2");
    touch(3, 12);
    await expect(toggle).toHaveText("*");

    await sidebar(page).getByRole("button", { name: "main" }).click();
    await expect(page.getByRole("heading", { name: "repo / main" })).toBeVisible();
    await expect(toggle).toBeVisible();
    await expect(page.getByRole("group", { name: "Workspace actions" })).toHaveCount(0);

    const quick = sidebar(page).getByRole("region", { name: "Quick chats" });
    const group = quick.getByRole("button", { name: "Quick chats", exact: true });
    if ((await group.getAttribute("aria-expanded")) === "false") await group.click();
    await quick.getByRole("listitem").getByRole("button", { name: /Quick chat/ }).first().click();
    await expect(page.getByRole("heading", { name: "Quick chat" })).toBeVisible();
    await expect(toggle).toHaveCount(0);
    await expect(panel(page)).toHaveCount(0);
  });

  test("the panel keeps the chat 360 px, resizes by its strip and stores the width it was dragged to", async ({
    page,
    core,
    makeRepo,
  }) => {
    const repo = makeRepo();
    const { worktrees: [ws] } = await prepare(page, core, (h) => projectWithWorktrees(h, repo.path));
    await page.addInitScript(() => {
      if (!localStorage.getItem("grovekeep.prefs"))
        localStorage.setItem("grovekeep.prefs", JSON.stringify({ changesPanelOpen: true, changesPanelWidthPx: 800 }));
    });
    // A 264 px sidebar leaves the session a body 1000 px wide.
    await page.setViewportSize({ width: 1264, height: 800 });
    await page.goto(core.origin + "/");
    await openSession(page, ws);
    const stored = () => page.evaluate(() => JSON.parse(localStorage.getItem("grovekeep.prefs")!).changesPanelWidthPx);
    await expect.poll(async () => (await panel(page).boundingBox())?.width).toBe(640);
    expect(await stored()).toBe(800);

    await page.setViewportSize({ width: 864, height: 800 });
    await expect.poll(async () => (await panel(page).boundingBox())?.width).toBe(320);
    await page.setViewportSize({ width: 1264, height: 800 });
    await expect.poll(async () => (await panel(page).boundingBox())?.width).toBe(640);

    const strip = (await page.getByRole("separator", { name: "Resize changes panel" }).boundingBox())!;
    await page.mouse.move(strip.x + 2, strip.y + 200);
    await page.mouse.down();
    await page.mouse.move(1000, strip.y + 200, { steps: 5 });
    await page.mouse.move(764.4, strip.y + 200, { steps: 5 });
    await page.mouse.up();
    await expect.poll(async () => (await panel(page).boundingBox())?.width).toBeCloseTo(499.6, 0);
    expect(await stored()).toBe(500);
  });

  test("Escape in the composer is the composer's; elsewhere it ends focus mode, then closes the panel", async ({
    page,
    core,
    makeRepo,
  }) => {
    const repo = makeRepo();
    const { worktrees: [ws] } = await prepare(page, core, (h) => projectWithWorktrees(h, repo.path));
    await page.goto(core.origin + "/");
    await openSession(page, ws);
    await page.getByRole("button", { name: "Toggle changes" }).click();
    await expect(panel(page)).toHaveAttribute("data-state", "open");

    const composer = page.getByRole("main").getByRole("combobox", { name: "Ask the agent…" });
    await composer.click();
    await page.keyboard.press("Escape");
    await expect(panel(page)).toHaveAttribute("data-state", "open");

    await panel(page).getByRole("button", { name: "Focus mode" }).click();
    await expect(panel(page)).toHaveAttribute("data-focus-mode", "");
    await composer.focus();
    await page.keyboard.press("Escape");
    await expect(panel(page)).toHaveAttribute("data-focus-mode", "");

    // Away from every tooltip, which would take the first Escape for itself.
    await page.mouse.click(700, 20);
    await page.keyboard.press("Escape");
    await expect(panel(page)).not.toHaveAttribute("data-focus-mode", "");
    await expect(panel(page)).toHaveAttribute("data-state", "open");
    await page.keyboard.press("Escape");
    await expect(panel(page)).toHaveAttribute("data-state", "closed");
    expect(await page.evaluate(() => JSON.parse(localStorage.getItem("grovekeep.prefs")!).changesPanelOpen)).toBe(false);
  });
});
