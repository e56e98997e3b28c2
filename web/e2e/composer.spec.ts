// The session's composer against the real core and the real opencode agent on the scripted model:
// sending, line breaks, images, slash commands, drafts, naming, the initial prompt, Stop, the
// lifecycle actions and the pickers.
import { bridgeCall, bridgeListen, expect, test, type Repo } from "./fixtures";
import { PageSocket } from "./page-socket";

type Page = import("@playwright/test").Page;
type Workspace = { id: string; branch: string; name: string | null; init_prompt: string | null };
type ProjectView = { id: string; prompts: { commit: string | null } };

// A 1×1 PNG.
const PNG_BASE64 =
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
const PNG_URL = `data:image/png;base64,${PNG_BASE64}`;
// The project's own agent configuration lets the scripted model take images, so opencode passes them on.
const SEEING_MODEL = JSON.stringify({
  provider: {
    scripted: {
      models: { "scripted-model": { attachment: true, modalities: { input: ["text", "image"], output: ["text"] } } },
    },
  },
});
const ANSWER = "Hello from the scripted model.";
// The agent starts with the first message of a session; on a loaded machine that takes a while.
const AGENT = { timeout: 45_000 };

test.describe.configure({ timeout: 120_000 });

const sidebar = (page: Page) => page.getByRole("navigation", { name: "Sidebar" });
// A combobox: it drives the slash-command list while the focus stays in it.
const composer = (page: Page) => page.getByRole("combobox", { name: "Ask the agent…" });
const stop = (page: Page) => page.getByRole("button", { name: "Stop" });

/**
 * Registers the repository and creates the worktrees from a page of its own, then opens the app
 * in `page` with its socket recorded, so that every frame seen is the page's own.
 */
async function setup(
  page: Page,
  core: { openApp(p: Page): Promise<unknown>; origin: string },
  repo: Repo,
  initPrompts: (string | null)[] = [null],
) {
  const helper = await page.context().newPage();
  await core.openApp(helper);
  const project = await bridgeCall<ProjectView>(helper, "add_project", { path: repo.path });
  const workspaces: Workspace[] = [];
  for (const initPrompt of initPrompts)
    workspaces.push(await bridgeCall<Workspace>(helper, "create_workspace", { projectId: project.id, base: null, initPrompt }));
  await helper.close();
  const socket = await PageSocket.attach(page);
  await page.goto(core.origin + "/");
  return { project, workspaces, socket };
}

async function openSession(page: Page, label: string) {
  await sidebar(page).getByRole("region", { name: "repo" }).getByRole("button", { name: label }).click();
  await expect(composer(page)).toBeVisible();
}

/** Sends a message and waits until its answer is drawn and the turn is over. */
async function exchange(page: Page, text: string) {
  await composer(page).fill(text);
  await composer(page).press("Enter");
  await expect(page.getByText(ANSWER).last()).toBeVisible(AGENT);
  await expect(stop(page)).toHaveCount(0, AGENT);
}

async function workspaceById(page: Page, id: string) {
  const all = await bridgeCall<Workspace[]>(page, "list_workspaces");
  return all.find((w) => w.id === id)!;
}

async function paste(page: Page, base64: string) {
  await composer(page).evaluate((box, data) => {
    const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
    const clipboard = new DataTransfer();
    clipboard.items.add(new File([bytes], "", { type: "image/png" }));
    clipboard.setData("text/plain", "copied image");
    box.dispatchEvent(new ClipboardEvent("paste", { clipboardData: clipboard, bubbles: true, cancelable: true }));
  }, base64);
}

test("Enter sends and the answer appears; Ctrl+Enter and Shift+Enter break lines; the first message names the workspace and its branch", async ({
  page,
  core,
  makeRepo,
}) => {
  const { workspaces, socket } = await setup(page, core, makeRepo());
  const [ws] = workspaces;
  await openSession(page, ws.branch);
  const box = composer(page);

  await box.fill("ab");
  await box.press("ArrowLeft");
  await box.press("Control+Enter");
  await box.press("X");
  await box.press("Shift+Enter");
  await expect(box).toHaveValue("a\nX\nb");
  await box.fill("   ");
  await box.press("Enter");
  await expect(page.getByRole("button", { name: "Send" })).toBeDisabled();
  expect(socket.calls("chat_send")).toEqual([]);

  await box.fill("fix the login redirect");
  await box.press("Enter");
  await expect(box).toHaveValue("");
  await expect(page.getByText(ANSWER)).toBeVisible(AGENT);
  expect(socket.calls("chat_send")).toEqual([
    {
      workspaceId: ws.id,
      display: "fix the login redirect",
      sent: "fix the login redirect",
      attachments: [],
      origin: "user",
      model: null,
      variant: null,
      agent: null,
    },
  ]);

  // The scripted model answers the title question with "Fix Login Redirect" and its branch.
  await expect(sidebar(page).getByRole("button", { name: "Fix Login Redirect" })).toBeVisible(AGENT);
  await expect
    .poll(() => workspaceById(page, ws.id), AGENT)
    .toMatchObject({ name: "Fix Login Redirect", branch: "feature/fix-login-redirect" });
  expect(socket.calls("rename_workspace_branch")).toEqual([{ workspaceId: ws.id, branch: "feature/fix-login-redirect" }]);

  await expect(stop(page)).toHaveCount(0, AGENT);
  await exchange(page, "and the logout one");
  expect(socket.calls("chat_generate_title")).toHaveLength(1);
});

test("images: a chosen non-image is skipped, a chip can be removed, a pasted image goes out alone and reaches the model", async ({
  page,
  core,
  makeRepo,
}) => {
  const { workspaces, socket } = await setup(page, core, makeRepo({ files: { "opencode.json": SEEING_MODEL } }));
  const [ws] = workspaces;
  await openSession(page, ws.branch);
  const chips = page.getByRole("list", { name: "Attachments" });

  const chooser = page.waitForEvent("filechooser");
  await page.getByRole("button", { name: "Attach images" }).click();
  await (await chooser).setFiles([
    { name: "notes.txt", mimeType: "text/plain", buffer: Buffer.from("not an image") },
    { name: "dot.png", mimeType: "image/png", buffer: Buffer.from(PNG_BASE64, "base64") },
  ]);
  await expect(chips.getByRole("listitem")).toHaveCount(1);
  await expect(chips).toContainText("dot.png");
  await expect(chips).toContainText("PNG · 1 KB");
  await chips.getByRole("listitem").hover();
  await chips.getByRole("button", { name: "Remove attachment" }).click();
  await expect(chips).toHaveCount(0);

  await paste(page, PNG_BASE64);
  await expect(chips.getByRole("listitem")).toHaveCount(1);
  await expect(chips).toContainText(/pasted-\d+\.png/);
  await expect(composer(page)).toHaveValue("");

  await composer(page).fill("   ");
  await composer(page).press("Enter");
  await expect.poll(() => socket.calls("chat_send").length).toBe(1);
  const [sent] = socket.calls("chat_send");
  expect(sent).toMatchObject({ display: "", sent: "", origin: "user", attachments: [{ mime: "image/png", url: PNG_URL }] });
  expect((sent.attachments as { filename: string }[])[0].filename).toMatch(/^pasted-\d+\.png$/);
  await expect(chips).toHaveCount(0);

  await expect(page.getByText(ANSWER)).toBeVisible(AGENT);
  const imageParts = core
    .modelRequests()
    .flatMap((r) => ((r.body as { messages?: { content: unknown }[] }).messages ?? []))
    .flatMap((m) => (Array.isArray(m.content) ? (m.content as { type: string; image_url?: { url: string } }[]) : []))
    .filter((part) => part.type === "image_url");
  expect(imageParts.map((p) => p.image_url?.url)).toContain(PNG_URL);
});

test("slash commands: the agent's list, its keys, picking by mouse, and a text without a match sent as slash", async ({
  page,
  core,
  makeRepo,
}) => {
  const { workspaces, socket } = await setup(page, core, makeRepo());
  const [ws] = workspaces;
  await openSession(page, ws.branch);
  const box = composer(page);
  const menu = page.getByRole("listbox", { name: "Commands" });
  const selected = () => menu.getByRole("option", { selected: true });

  // The agent publishes its commands once its session runs; until then nothing matches.
  await box.fill("/hello");
  await expect(page.getByText("No matching commands.")).toBeVisible();
  await expect(box).toHaveAttribute("aria-expanded", "false");
  await box.press("Enter");
  await expect.poll(() => socket.calls("chat_send").map((c) => [c.display, c.origin])).toEqual([["/hello", "slash"]]);
  await expect(page.getByRole("log", { name: "Conversation" }).getByText("/hello")).toBeVisible(AGENT);
  await expect(stop(page)).toHaveCount(0, AGENT);

  await box.fill("/");
  await expect(menu.getByRole("option")).toHaveText([/^\/customize-opencode/, /^\/init/, /^\/review/]);
  await expect(selected()).toHaveText(/^\/customize-opencode/);
  await expect(box).toHaveAttribute("aria-expanded", "true");
  await box.press("ArrowDown");
  await expect(selected()).toHaveText(/^\/init/);
  // A screen reader follows the selection through the text box, which keeps the focus.
  await expect(box).toHaveAttribute("aria-controls", (await menu.getAttribute("id"))!);
  await expect(box).toHaveAttribute("aria-activedescendant", (await selected().getAttribute("id"))!);
  await box.press("ArrowUp");
  await box.press("ArrowUp");
  await expect(selected()).toHaveText(/^\/review/);
  await box.press("Escape");
  await expect(box).toHaveValue("");

  await box.fill("/I");
  await expect(menu.getByRole("option")).toHaveText([/^\/init\s*guided AGENTS.md setup$/]);
  await menu.getByRole("option", { name: /init/ }).click();
  await expect(box).toHaveValue("/init ");
  await expect(box).toBeFocused();
  await expect(menu).toHaveCount(0);
  await expect(box).toHaveAttribute("aria-expanded", "false");
  await expect(box).not.toHaveAttribute("aria-activedescendant");

  await box.fill("/RE");
  await box.press("Tab");
  await expect(box).toHaveValue("/review ");
  await box.press("Enter");
  await expect
    .poll(() => socket.calls("chat_send").map((c) => [c.display, c.sent, c.origin]))
    .toEqual([
      ["/hello", "/hello", "slash"],
      ["/review", "/review", "slash"],
    ]);
});

test("the draft survives switching sessions and a reload; a failed send keeps it and shows the core's text", async ({
  page,
  core,
  makeRepo,
}) => {
  const { workspaces, socket } = await setup(page, core, makeRepo(), [null, null]);
  const [a, b] = workspaces;
  await openSession(page, a.branch);
  await composer(page).fill("half a thought");
  await openSession(page, b.branch);
  await expect(composer(page)).toHaveValue("");
  await openSession(page, a.branch);
  await expect(composer(page)).toHaveValue("half a thought");

  await page.reload();
  await openSession(page, a.branch);
  await expect(composer(page)).toHaveValue("half a thought");

  socket.answer("chat_send", () => ({ err: "the agent is not running" }));
  await composer(page).press("Enter");
  await expect(page.getByText("the agent is not running")).toBeVisible();
  await expect(composer(page)).toHaveValue("half a thought");
  await openSession(page, b.branch);
  await openSession(page, a.branch);
  await expect(composer(page)).toHaveValue("half a thought");
});

test("the initial prompt is sent once, names the workspace, and is cleared", async ({ page, core, makeRepo }) => {
  const prompt = "Set up the new workspace.";
  const { workspaces, socket } = await setup(page, core, makeRepo(), [`  ${prompt}  `]);
  const [ws] = workspaces;
  await openSession(page, ws.branch);

  await expect(page.getByText(ANSWER)).toBeVisible(AGENT);
  await expect.poll(() => socket.calls("clear_init_prompt"), AGENT).toEqual([{ workspaceId: ws.id }]);
  expect(socket.calls("chat_send")).toMatchObject([{ display: prompt, sent: prompt, origin: "user" }]);
  await expect
    .poll(() => workspaceById(page, ws.id), AGENT)
    .toMatchObject({ init_prompt: null, name: "Fix Login Redirect", branch: "feature/fix-login-redirect" });

  await page.reload();
  await openSession(page, "Fix Login Redirect");
  await expect(page.getByText(ANSWER)).toBeVisible(AGENT);
  await expect(page.getByRole("button", { name: /^Model:/ })).toBeVisible(AGENT);
  expect(socket.calls("chat_send")).toHaveLength(1);
});

test("Stop cancels a streaming turn", async ({ page, core, makeRepo }) => {
  const { workspaces, socket } = await setup(page, core, makeRepo());
  const [ws] = workspaces;
  await openSession(page, ws.branch);
  const turns = await bridgeListen<{ workspaceId: string; status: string }>(page, "chat:turn");

  await composer(page).fill("SLOW_STREAM please");
  await composer(page).press("Enter");
  await expect(page.getByText(/part3 /)).toBeVisible(AGENT);
  await stop(page).click();
  expect(socket.calls("chat_abort")).toEqual([{ workspaceId: ws.id }]);
  expect(await turns.waitFor((t) => t.workspaceId === ws.id, AGENT.timeout)).toMatchObject({ status: "cancelled" });
  await expect(page.getByRole("button", { name: "Send" })).toBeVisible();
});

test("Commit chosen during a turn goes out with the origin lifecycle once the turn has ended", async ({
  page,
  core,
  makeRepo,
}) => {
  const { project, workspaces, socket } = await setup(page, core, makeRepo());
  const [ws] = workspaces;
  await openSession(page, ws.branch);
  const lifecycleSends = () => socket.calls("chat_send").filter((c) => c.origin === "lifecycle");

  await composer(page).fill("SLOW_STREAM please");
  await composer(page).press("Enter");
  await expect(page.getByText(/part3 /)).toBeVisible(AGENT);
  await page.getByRole("group", { name: "Workspace actions" }).getByRole("button", { name: "Commit" }).click();
  await expect(page.getByText(/part10 /)).toBeVisible(AGENT);
  expect(lifecycleSends()).toEqual([]);

  await stop(page).click();
  await expect.poll(lifecycleSends, AGENT).toMatchObject([{ display: "Committing changes…", sent: project.prompts.commit }]);
  await expect(page.getByText("Committing changes…")).toBeVisible(AGENT);
});

test("the pickers: models grouped and searchable, a choice applied by the agent, Manage models… opens Settings", async ({
  page,
  core,
  makeRepo,
}) => {
  const { workspaces, socket } = await setup(page, core, makeRepo());
  const [ws] = workspaces;
  await openSession(page, ws.branch);
  // The agent offers its options once its session runs.
  await exchange(page, "hello");

  await page.getByRole("button", { name: "Model: Scripted Model" }).click();
  const search = page.getByRole("combobox", { name: "Search models" });
  await expect(search).toBeFocused();
  const models = page.getByRole("listbox", { name: "Models" });
  await expect(models.getByRole("group", { name: "Scripted" }).getByRole("option")).toHaveText(["Scripted Model"]);
  await expect(models.getByRole("group", { name: "OpenCode" }).getByRole("option", { name: "Big Pickle" })).toBeVisible();
  await search.fill("pickle");
  await expect(models.getByRole("option")).toHaveText(["Big Pickle"]);
  await search.fill("no such model");
  await expect(page.getByText("No models found.")).toBeVisible();
  await search.fill("pickle");
  await models.getByRole("option", { name: "Big Pickle" }).click();
  expect(socket.calls("chat_set_config")).toEqual([{ workspaceId: ws.id, id: "model", value: "opencode/big-pickle" }]);
  await expect(page.getByRole("button", { name: "Model: Big Pickle" })).toBeVisible(AGENT);
  const catalog = await page.evaluate(() => JSON.parse(localStorage.getItem("grovekeep.prefs") ?? "{}").modelCatalog);
  expect(catalog).toContainEqual({ value: "scripted/scripted-model", name: "Scripted/Scripted Model", group: "Scripted" });

  await page.getByRole("button", { name: "Session Mode: Build" }).click();
  await page.getByRole("menuitemradio", { name: "Plan" }).click();
  await expect(page.getByRole("button", { name: "Session Mode: Plan" })).toBeVisible(AGENT);

  await page.getByRole("button", { name: "Model: Big Pickle" }).click();
  await page.getByRole("button", { name: "Manage models…" }).click();
  await expect(page.getByRole("dialog", { name: "Settings" })).toBeVisible();
  await expect.poll(() => socket.calls("telemetry_pageview").map((c) => c.url).at(-1)).toBe("/settings/models");
});
