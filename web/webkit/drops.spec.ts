// A file dropped on the page in WebKitGTK, which offers it as its address (text/uri-list): on the
// composer its path is not typed in, and on the page it opens nothing in the page's place.
import { bridge, COMPOSER, expect, openApp, openSession, test, type WebKitPage } from "./fixtures";

type Workspace = { id: string; branch: string };

/**
 * A file's drop as WebKitGTK hands it to the page: its address as text/uri-list (and as text).
 * WebKitWebDriver cannot start a drag from outside the page, and the engine's pointer does not
 * start one from inside it either, so the drag's events are dispatched at the target; what is
 * shown is that each is refused (the drop not taken, its default undone) before the target's own
 * handling, in this engine's events and data transfers. Answers whether every one was refused.
 * A real drag from another application onto the real window is window-drop.spec.ts.
 */
async function dropFile(page: WebKitPage, onto: string): Promise<boolean> {
  return page.evaluate((onto) => {
    const target = document.querySelector(onto)!;
    const r = target.getBoundingClientRect();
    const refused = ["dragenter", "dragover", "drop"].map((type) => {
      const data = new DataTransfer();
      data.setData("text/uri-list", "file:///tmp/secret.txt");
      data.setData("text/plain", "file:///tmp/secret.txt");
      const event = new DragEvent(type, {
        dataTransfer: data,
        bubbles: true,
        cancelable: true,
        clientX: r.left + r.width / 2,
        clientY: r.top + r.height / 2,
      });
      let reachedTarget = false;
      target.addEventListener(type, () => (reachedTarget = true), { once: true });
      target.dispatchEvent(event);
      return event.defaultPrevented && !reachedTarget && (type === "drop" || data.dropEffect === "none");
    });
    return refused.every(Boolean);
  }, onto);
}

test("a file dropped on the composer or the page leaves the text as it was and the page where it was", async ({ webkit: page, core, makeRepo }) => {
  await openApp(page, core);
  const project = await bridge<{ id: string }>(page, "add_project", { path: makeRepo().path });
  const ws = await bridge<Workspace>(page, "create_workspace", { projectId: project.id, base: null, initPrompt: null });
  await page.goto(core.origin + "/");
  await openSession(page, ws.branch);

  await page.type(COMPOSER, "my draft");
  const url = await page.url();

  for (const onto of [COMPOSER, '[role="log"][aria-label="Conversation"]']) {
    expect(await dropFile(page, onto)).toBe(true);
    expect(await page.evaluate((c) => (document.querySelector(c) as HTMLTextAreaElement).value, COMPOSER)).toBe("my draft");
    expect(await page.url()).toBe(url);
  }
});
