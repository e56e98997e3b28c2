// Grovekeep quit while an answer streams, in WebKitGTK against the real core and the real opencode
// on the scripted model: the quit leaves only chat.db in the data folder, and after the restart the
// cut turn reads that Grovekeep was closed while it ran, not that it ended with an error.
import { readdirSync } from "node:fs";

import { bridge, COMPOSER, openApp, openSession, shot, test, TRANSCRIPT, waitText, within } from "./fixtures";

type Workspace = { id: string; branch: string };

const REASON = "Grovekeep was closed while this turn ran.";

test.describe.configure({ timeout: 180_000 });

test("a turn cut by a quit says so after the restart, and the quit leaves only chat.db", async ({ webkit: page, core, makeRepo }) => {
  await openApp(page, core);
  const project = await bridge<{ id: string }>(page, "add_project", { path: makeRepo().path });
  const ws = await bridge<Workspace>(page, "create_workspace", { projectId: project.id, base: null, initPrompt: null });
  await page.goto(core.origin + "/");
  await openSession(page, ws.branch);
  await page.type(COMPOSER, "SLOW_STREAM parts=400 delay=50");
  await page.keys("Enter");
  await waitText(page, TRANSCRIPT, "part5 ", within(60_000, "the answer streaming"));

  const status = await core.stop();
  if (status.code !== 0) throw new Error(`the quit ended the core with ${JSON.stringify(status)}`);
  const left = readdirSync(core.dataDir).filter((name) => name.startsWith("chat.db"));
  if (left.join() !== "chat.db") throw new Error(`the quit left ${left.join(", ")}`);

  await core.start();
  await openApp(page, core);
  // The first message names the chat, and its branch with it.
  const all = await bridge<Workspace[]>(page, "list_workspaces");
  await openSession(page, all.find((w) => w.id === ws.id)!.branch);
  await waitText(page, TRANSCRIPT, REASON, within(30_000, "the cut turn's reason"));
  const generic = await page.evaluate(
    (transcript) => document.querySelector(transcript)?.textContent?.includes("The turn ended with an error.") ?? false,
    TRANSCRIPT,
  );
  if (generic) throw new Error("the cut turn still reads as an error");
  // The picture once the agent is back and the transcript drawn as it stays.
  await waitText(page, "button", "Scripted Model", within(60_000, "the agent's session"));
  await waitText(page, TRANSCRIPT, REASON, within(10_000, "the cut turn's reason"));
  await shot(page, "turn-cut-by-a-quit");
});
