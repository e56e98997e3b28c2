// The core's data folder on a small disk of the test's own that fills while an answer streams, with
// the real core, real git and the real opencode on the scripted model: the person is told, in the
// transcript and in a notice, that the answer could not be saved, and once there is room again the
// whole answer is in chat.db (read back after a restart), the line says it was saved and a short
// notice takes the place of the lasting one.
import { bridgeCall, bridgeListen, expect, prepare, test } from "./fixtures";
import { LAST_PIECE, LONG_ANSWER, onSmallDisk, SAVED, UNSAVED } from "./full-disk";

type Page = import("@playwright/test").Page;
type Workspace = { id: string; branch: string; name: string | null };

const AGENT = { timeout: 45_000 };

test.describe.configure({ timeout: 180_000 });

const sidebar = (page: Page) => page.getByRole("navigation", { name: "Sidebar" });
const transcript = (page: Page) => page.getByRole("log", { name: "Conversation" });
const composer = (page: Page) => page.getByRole("combobox", { name: "Ask the agent…" });
const notices = (page: Page) => page.getByRole("region", { name: /Notifications/ });

/** Opens the session by the name the sidebar shows for it now. */
async function openSession(page: Page, id: string) {
  const all = await bridgeCall<Workspace[]>(page, "list_workspaces");
  const ws = all.find((w) => w.id === id)!;
  await sidebar(page).getByRole("button", { name: ws.name ?? ws.branch }).click();
  await expect(composer(page)).toBeVisible();
}

async function sendAndWait(page: Page, ws: Workspace, text: string) {
  const turns = await bridgeListen<{ workspaceId: string; status: string }>(page, "chat:turn");
  await composer(page).fill(text);
  await composer(page).press("Enter");
  return () => turns.waitFor((t) => t.workspaceId === ws.id, AGENT.timeout);
}

test("an answer the full disk refuses is told in the transcript and a notice, and stored whole once there is room", async ({
  page,
  core,
  makeRepo,
}) => {
  await onSmallDisk(core, (reason) => test.skip(true, reason), async (disk) => {
    await core.start();
    const repo = makeRepo();
    const ws = await prepare(page, core, async (h) => {
      const project = await bridgeCall<{ id: string }>(h, "add_project", { path: repo.path });
      return bridgeCall<Workspace>(h, "create_workspace", { projectId: project.id, base: null, initPrompt: null });
    });
    await page.goto(core.origin + "/");
    await openSession(page, ws.id);
    // The first message starts the agent and names the chat: nothing of it meets the full disk.
    const first = await sendAndWait(page, ws, "hello");
    expect(await first()).toMatchObject({ status: "completed" });
    await expect(sidebar(page).getByRole("button", { name: "Fix Login Redirect" })).toBeVisible(AGENT);

    const ended = await sendAndWait(page, ws, LONG_ANSWER);
    await expect(transcript(page).getByText(/part5 /)).toBeVisible(AGENT);
    disk.fill();
    // The turn ends as it ended: the answer is whole on screen, and the person is told why it is not saved.
    expect(await ended()).toMatchObject({ status: "completed" });
    await expect(transcript(page).getByText(UNSAVED)).toBeVisible();
    await expect(notices(page).getByText(UNSAVED)).toBeVisible();
    await expect(transcript(page).getByText(new RegExp(`${LAST_PIECE} ?$`))).toBeVisible();
    // The page read again is served from what the core kept.
    await page.reload();
    await openSession(page, ws.id);
    await expect(transcript(page).getByText(new RegExp(`${LAST_PIECE} ?$`))).toBeVisible();
    await expect(transcript(page).getByText(UNSAVED)).toHaveCount(1);

    disk.makeRoom();
    // Within the core's retry of a few seconds chat.db takes it, and the page hears so.
    await expect(transcript(page).getByText(SAVED)).toBeVisible({ timeout: 30_000 });
    await expect(transcript(page).getByText(UNSAVED)).toHaveCount(0);
    await expect(notices(page).getByText(SAVED)).toBeVisible();
    await expect(notices(page).getByText(UNSAVED)).toHaveCount(0);
    await page.screenshot({ path: test.info().outputPath("saved-answer.png") });
    await core.restart();
    await prepare(page, core, async () => {});
    await page.goto(core.origin + "/");
    await openSession(page, ws.id);
    await expect(transcript(page).getByText(new RegExp(`${LAST_PIECE} ?$`))).toBeVisible();
    await expect(transcript(page).getByText(SAVED)).toHaveCount(1);
    await expect(transcript(page).getByText(UNSAVED)).toHaveCount(0);
    expect(core.stderr()).not.toContain("they are lost");
  });
});
