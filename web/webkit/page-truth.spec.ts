// What the page shows must be what is true in WebKitGTK too, also where the page learns it at an
// awkward moment: the changes of a session open across a reload and a restart, a worktree whose
// folder was deleted behind the core's back, and the permission card of a brand-new session's
// first turn.
import { rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import {
  bridge,
  CHANGES,
  expect,
  openApp,
  openSession,
  reopenWith,
  shot,
  SIDEBAR,
  test,
  TRANSCRIPT,
  waitText,
  within,
  type WebKitPage,
} from "./fixtures";

type Workspace = { id: string; branch: string; path: string };

/** A project with one worktree, and the app opened again with the changes panel open. */
async function worktree(page: WebKitPage, core: { bootUrl: string; origin: string }, repoPath: string): Promise<Workspace> {
  await openApp(page, core);
  const project = await bridge<{ id: string }>(page, "add_project", { path: repoPath });
  const ws = await bridge<Workspace>(page, "create_workspace", { projectId: project.id, base: null, initPrompt: null });
  await reopenWith(page, core.origin, { changesPanelOpen: true, changesPanelWidthPx: 600 });
  return ws;
}

/** The rows of the Changes tab's list, each as its text reads. */
async function changedFiles(page: WebKitPage): Promise<string[]> {
  return page.evaluate(
    (changes) =>
      [...document.querySelectorAll(`${changes} [aria-label="Changed files"] li`)].map((li) =>
        (li.textContent ?? "").replace(/\s+/g, " ").trim(),
      ),
    CHANGES,
  );
}

/** Waits for the Changes tab to list exactly `rows` (each a pattern of its text). */
async function expectChangedFiles(page: WebKitPage, rows: RegExp[], what: string) {
  const matches = (shown: string[]) => shown.length === rows.length && rows.every((r, i) => r.test(shown[i]));
  const end = Date.now() + within(15_000, what).timeout!;
  let shown = await changedFiles(page);
  while (!matches(shown) && Date.now() < end) {
    await new Promise((r) => setTimeout(r, 100));
    shown = await changedFiles(page);
  }
  if (!matches(shown)) throw new Error(`${what}: the Changes tab lists ${JSON.stringify(shown)}`);
}

const panelText = (page: WebKitPage) => page.evaluate((changes) => document.querySelector(changes)?.textContent ?? "", CHANGES);

test.describe("the Changes tab", () => {
  test("lists the changed file after a reload and after a quit and start, with no file changing meanwhile", async ({
    webkit: page,
    core,
    makeRepo,
  }) => {
    const ws = await worktree(page, core, makeRepo().path);
    writeFileSync(join(ws.path, "notes.txt"), "one\ntwo\n");
    await openSession(page, ws.branch);
    await expectChangedFiles(page, [/^U ?notes\.txt ?\+2$/], "at first");

    for (const again of ["reload", "restart"] as const) {
      if (again === "reload") await page.command("POST", "/refresh", {});
      else {
        await core.restart();
        await openApp(page, core);
      }
      await openSession(page, ws.branch);
      await expectChangedFiles(page, [/^U ?notes\.txt ?\+2$/], `after a ${again}`);
      expect(await panelText(page), again).not.toContain("No changes yet");
    }
    await shot(page, "changes-after-restart");
  });

  test("and the sidebar row say so when the worktree's folder was deleted behind the core's back", async ({
    webkit: page,
    core,
    makeRepo,
  }) => {
    const ws = await worktree(page, core, makeRepo().path);
    writeFileSync(join(ws.path, "notes.txt"), "one\n");
    await openSession(page, ws.branch);
    await expectChangedFiles(page, [/notes\.txt/], "before the deletion");

    rmSync(ws.path, { recursive: true, force: true });
    const sentence = `workspace folder no longer exists: ${ws.path}`;
    for (const when of ["at once", "after a reload"]) {
      if (when !== "at once") {
        await page.command("POST", "/refresh", {});
        await openSession(page, ws.branch);
      }
      await page.waitFor(
        ({ sidebar, branch, sentence }) =>
          [...document.querySelectorAll(`${sidebar} button`)].some(
            (b) => b.textContent?.includes(branch) && b.textContent.includes(sentence),
          ),
        { sidebar: SIDEBAR, branch: ws.branch, sentence },
        within(15_000, `${when}: the row's sentence`),
      );
      await page.waitFor(
        ({ changes, sentence }) =>
          [...document.querySelectorAll(`${changes} p`)].some((p) => p.textContent === sentence && p.getClientRects().length > 0),
        { changes: CHANGES, sentence },
        within(15_000, `${when}: the panel's sentence`),
      );
      expect(await panelText(page), when).not.toContain("No changes yet");
      const stats = await page.evaluate(
        ({ sidebar, branch }) =>
          [...document.querySelectorAll(`${sidebar} button`)]
            .filter((b) => b.textContent?.includes(branch))
            .reduce((n, b) => n + b.querySelectorAll('[data-testid="diff-stat"]').length, 0),
        { sidebar: SIDEBAR, branch: ws.branch },
      );
      expect(stats, `${when}: line counts in the row`).toBe(0);
    }
    await shot(page, "deleted-worktree");
  });
});

type CardWatch = { pressed: boolean; atNextFrame: number | null; seenAfter: number; ended: string | null };
type WatchWindow = { __gkCardWatch: CardWatch };

test.describe("the permission card", () => {
  // The first message also names the workspace: the agent is asked for a title in a side session
  // of its own, where this model runs the command as well and asks again.
  test("of a brand-new session's first turn goes within a frame of Allow once and stays gone", async ({
    webkit: page,
    core,
    makeRepo,
  }) => {
    test.setTimeout(180_000);
    await openApp(page, core);
    await bridge(page, "add_project", { path: makeRepo().path });
    await page.goto(core.origin + "/");
    const home = 'textarea[aria-label^="Describe a task to start in"]';
    await page.waitFor((home) => !!document.querySelector(home), home, within(15_000, "Home"));
    await page.type(home, "RUN: sleep 8; echo slept");
    await page.keys("Enter");

    const card = `${TRANSCRIPT} [data-slot="permission-card"]`;
    // A first turn starts the agent, which takes a while on a busy machine.
    await page.waitFor(
      (card) => [...document.querySelectorAll(card)].some((c) => c.getAttribute("aria-label")?.includes("sleep 8")),
      card,
      within(90_000, "the permission card"),
    );
    // Time for a second request to be drawn, had one come.
    await new Promise((r) => setTimeout(r, 1500));
    expect(await page.evaluate((card) => document.querySelectorAll(card).length, card)).toBe(1);

    // Watched in the page, so no frame between two looks from here goes unseen: the count at the
    // frame after the press, every card drawn from then on, and the turn's end as the core tells it.
    await page.evaluate(
      (card) =>
        new Promise<void>((resolve, reject) => {
          const watch: CardWatch = { pressed: false, atNextFrame: null, seenAfter: 0, ended: null };
          (window as unknown as WatchWindow).__gkCardWatch = watch;
          const count = () => document.querySelectorAll(card).length;
          document.addEventListener(
            "click",
            (e) => {
              if (watch.pressed || !(e.target as Element).closest?.(card)) return;
              watch.pressed = true;
              requestAnimationFrame(() => (watch.atNextFrame = count()));
              new MutationObserver(() => (watch.seenAfter = Math.max(watch.seenAfter, count()))).observe(document.body, {
                childList: true,
                subtree: true,
              });
            },
            { capture: true },
          );
          const socket = new WebSocket(`ws://${location.host}/bridge`);
          socket.onopen = () => socket.send(JSON.stringify({ id: 1, listen: "chat:turn" }));
          socket.onmessage = (m) => {
            const message = JSON.parse(m.data as string);
            if (message.id === 1) ("err" in message ? reject(new Error(String(message.err))) : resolve());
            else if (message.event === "chat:turn" && ["completed", "cancelled", "failed"].includes(message.payload.status))
              watch.ended ??= message.payload.status;
          };
          socket.onerror = () => reject(new Error("socket refused"));
        }),
      card,
    );

    await page.clickWhere(
      (card) => [...document.querySelectorAll(`${card} button`)].find((b) => b.textContent?.trim() === "Allow once"),
      card,
      within(5_000, "Allow once"),
    );
    const watch = () => page.evaluate(() => (window as unknown as WatchWindow).__gkCardWatch);
    await page.waitFor(() => (window as unknown as WatchWindow).__gkCardWatch.atNextFrame !== null, null, within(5_000, "the next frame"));
    expect((await watch()).atNextFrame, "cards drawn in the frame after the press").toBe(0);
    // Halfway through the tool's run.
    await new Promise((r) => setTimeout(r, 4000));
    await shot(page, "permission-during-tool");
    expect((await watch()).seenAfter, "cards drawn while the tool runs").toBe(0);

    await page.waitFor(() => (window as unknown as WatchWindow).__gkCardWatch.ended, null, within(60_000, "the turn's end"));
    await waitText(page, TRANSCRIPT, "The command has finished.", within(10_000, "the closing answer"));
    const end = await watch();
    expect(end.ended).toBe("completed");
    expect(end.seenAfter, "cards drawn from the press to the turn's end").toBe(0);
    expect(await page.evaluate((card) => document.querySelectorAll(card).length, card)).toBe(0);
    expect(await page.evaluate((t) => document.querySelector(t)?.textContent ?? "", TRANSCRIPT)).not.toContain("needs permission");
    await shot(page, "permission-after-turn");
  });
});
