// A file dropped from the desktop onto the page, as Chromium's input pipeline delivers it (the
// drag events a file manager's drag becomes, trusted, with the file's path): on the composer its
// path is not typed in, and on the page it opens nothing in the page's place.
import { writeFileSync } from "node:fs";

import { bridgeCall, expect, prepare, test } from "./fixtures";

type Page = import("@playwright/test").Page;
type Workspace = { id: string; branch: string };

const composer = (page: Page) => page.getByRole("combobox", { name: "Ask the agent…" });

async function dropFile(page: Page, path: string, target: import("@playwright/test").Locator) {
  const box = (await target.boundingBox())!;
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  const cdp = await page.context().newCDPSession(page);
  const data = { items: [{ mimeType: "text/uri-list", data: `file://${path}` }], files: [path], dragOperationsMask: 1 };
  for (const type of ["dragEnter", "dragOver", "drop"] as const) await cdp.send("Input.dispatchDragEvent", { type, x, y, data });
  await cdp.detach();
}

test("a file dropped on the composer or the page leaves the text as it was and the page where it was", async ({ page, core, makeRepo }) => {
  const repo = makeRepo();
  const ws = await prepare(page, core, async (helper) => {
    const project = await bridgeCall<{ id: string }>(helper, "add_project", { path: repo.path });
    return bridgeCall<Workspace>(helper, "create_workspace", { projectId: project.id, base: null, initPrompt: null });
  });
  await page.goto(core.origin + "/");
  await page.getByRole("navigation", { name: "Sidebar" }).getByRole("button", { name: ws.branch }).click();
  await composer(page).fill("my draft");
  const file = test.info().outputPath("secret.txt");
  writeFileSync(file, "not for the agent\n");
  const seen = page.evaluate(
    () => new Promise<string[]>((r) => window.addEventListener("dragover", (e) => r(Array.from(e.dataTransfer?.types ?? [])), { capture: true, once: true })),
  );

  await dropFile(page, file, composer(page));
  expect(await seen).toContain("Files");
  await dropFile(page, file, page.getByRole("log", { name: "Conversation" }));
  await page.waitForTimeout(300);
  await expect(composer(page)).toHaveValue("my draft");
  expect(page.url()).toBe(core.origin + "/");
});
