// The core's data folder on a small disk that fills while an answer streams, in WebKitGTK against
// the real core and the real opencode on the scripted model: the transcript's line and the notice
// say the answer could not be saved; once room is made the line says it was saved and a short
// notice takes the lasting one's place, and after the core restarts the whole answer comes back
// from chat.db with that line.
import { LAST_PIECE, LONG_ANSWER, onSmallDisk, SAVED, UNSAVED } from "../e2e/full-disk";
import { ANSWER, bridge, COMPOSER, openApp, openSession, shot, test, TRANSCRIPT, turnEnded, waitText, within } from "./fixtures";

type Workspace = { id: string; branch: string };

const NOTICE = "[data-sonner-toast]";
// The scripted model names the chat after its first message.
const NAME = "Fix Login Redirect";

test.describe.configure({ timeout: 240_000 });

test("an answer the full disk refuses is told in the transcript and a notice, and stored whole once there is room", async ({
  webkit: page,
  core,
  makeRepo,
}) => {
  await onSmallDisk(core, (reason) => test.skip(true, reason), async (disk) => {
    await core.start();
    await openApp(page, core);
    const project = await bridge<{ id: string }>(page, "add_project", { path: makeRepo().path });
    const ws = await bridge<Workspace>(page, "create_workspace", { projectId: project.id, base: null, initPrompt: null });
    await page.goto(core.origin + "/");
    await openSession(page, ws.branch);
    await page.type(COMPOSER, "hello");
    await page.keys("Enter");
    await waitText(page, TRANSCRIPT, ANSWER, within(60_000, "the first answer"));
    await turnEnded(page);
    await waitText(page, 'nav[aria-label="Sidebar"]', NAME, within(60_000, "the chat's name"));

    await page.type(COMPOSER, LONG_ANSWER);
    await page.keys("Enter");
    await waitText(page, TRANSCRIPT, "part5 ", within(60_000, "the answer streaming"));
    disk.fill();
    await turnEnded(page);
    await waitText(page, TRANSCRIPT, UNSAVED, within(30_000, "the transcript's line"));
    await waitText(page, NOTICE, UNSAVED, within(10_000, "the notice"));
    await waitText(page, TRANSCRIPT, LAST_PIECE, within(10_000, "the whole answer"));
    await shot(page, "unsaved-answer");

    disk.makeRoom();
    // Within the core's retry of a few seconds chat.db takes it, and the page hears so.
    await waitText(page, TRANSCRIPT, SAVED, within(30_000, "the line saying the answer was saved"));
    await waitText(page, NOTICE, SAVED, within(10_000, "the short notice"));
    await page.waitFor(
      ({ notice, text }) => ![...document.querySelectorAll(notice)].some((e) => e.textContent?.includes(text)),
      { notice: NOTICE, text: UNSAVED },
      within(10_000, "the lasting notice to close"),
    );
    await shot(page, "saved-answer");
    await core.restart();
    await openApp(page, core);
    await openSession(page, NAME);
    await waitText(page, TRANSCRIPT, LAST_PIECE, within(30_000, "the whole answer, from chat.db"));
    const lines = await page.evaluate(
      ({ transcript, texts }) =>
        texts.map((text) => [...document.querySelectorAll(`${transcript} [data-slot="system-notice"]`)].filter((e) => e.textContent === text).length),
      { transcript: TRANSCRIPT, texts: [SAVED, UNSAVED] },
    );
    if (lines[0] !== 1 || lines[1] !== 0)
      throw new Error(`after the restart the transcript holds ${lines[0]} lines saying the answer was saved and ${lines[1]} saying it was not`);
  });
});
