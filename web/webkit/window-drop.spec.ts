// A file dragged from another application and dropped on the real Grovekeep window, as a person
// drops one from a file manager: on the composer and on the transcript it types no path in,
// attaches nothing and opens nothing in the page's place. The window runs under an Xvfb of the
// test's own, driven by WebKitWebDriver (the window's test-only automation) only to look; the
// drag comes from tests/page/drag_source.c, a GTK window of its own that offers the file as a
// file manager does (its address as text/uri-list, its path as text) while XTest moves and
// presses the pointer, so the drop travels the X server's XDND protocol into the window's GTK
// and WebKit as any other does.
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, writeFileSync } from "node:fs";
import { resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { scaled } from "../e2e/time-scale";
import { COMPOSER, expect, openWindowSession, shot, test, TRANSCRIPT, within } from "./fixtures";
import type { WebKitPage } from "./webdriver.mjs";

const webDir = fileURLToPath(new URL("..", import.meta.url));
const DRAG_SOURCE = resolve(webDir, process.env.GROVEKEEP_DRAG_SOURCE ?? "../build/tests/page/shell_drag_source");

/** What the drag source reports: what the window asked it for, its answers to the moves, and how the drag ended. */
type DragReport = { asked: string[]; answered: string[]; ended: string };

/**
 * Drags `file` from the drag source onto the point (x, y) of the window, and lets go. The view
 * fills the window (no window manager draws a frame on the Xvfb), so that is (x, y) of the page
 * too; the page's dragover events say where the drag really was.
 */
function dragFile(display: string, file: string, x: number, y: number): Promise<DragReport> {
  if (!existsSync(DRAG_SOURCE))
    throw new Error(`no drag source at ${DRAG_SOURCE}: build it (ninja -C build shell_drag_source) or set GROVEKEEP_DRAG_SOURCE`);
  return new Promise((resolveDrag, reject) => {
    // The pointer rests over the target until the web view has answered, however loaded the machine.
    const rest = String(scaled(400));
    const child: ChildProcess = spawn(DRAG_SOURCE, [file, "Grovekeep", String(Math.round(x)), String(Math.round(y)), rest], {
      env: { ...process.env, DISPLAY: display },
      stdio: ["ignore", "pipe", "pipe"],
    });
    let out = "";
    let err = "";
    child.stdout!.on("data", (c) => (out += c));
    child.stderr!.on("data", (c) => (err += c));
    child.once("error", reject);
    child.once("exit", (code) => {
      const lines = out.trim().split("\n");
      const ended = lines.find((l) => l.startsWith("ended: "))?.slice("ended: ".length);
      if (code !== 0 || !ended) return reject(new Error(`the drag source exited (${code}): ${out}${err}`));
      const said = (what: string) => lines.filter((l) => l.startsWith(`${what}: `)).map((l) => l.slice(what.length + 2));
      resolveDrag({ asked: said("asked"), answered: said("answered"), ended });
    });
  });
}

/** What the page saw of drags since the last call: each event's type, target and offered types. */
function dragsSeen(page: WebKitPage) {
  return page.evaluate(() => {
    const w = window as unknown as { __drags: { type: string; target: string; types: string[] }[] };
    return w.__drags.splice(0);
  });
}

test("a file dragged from a file manager onto the window types no path, attaches nothing and leaves the page where it was", async ({
  core,
  makeRepo,
}) => {
  const owned: ChildProcess[] = [];
  let page: WebKitPage | undefined;
  try {
    let display: string;
    ({ display, page } = await openWindowSession(core, makeRepo().path, owned));
    await page.type(COMPOSER, "my draft");
    const url = await page.url();

    const file = test.info().outputPath("secret notes.txt");
    writeFileSync(file, "not for the page\n");
    // Seen after the page's own handling (file-drops.ts, on the window in the capture phase).
    await page.evaluate(() => {
      const w = window as unknown as { __drags: { type: string; target: string; types: string[] }[] };
      w.__drags = [];
      for (const type of ["dragenter", "dragover", "drop"])
        window.addEventListener(
          type,
          (e) => {
            const target = e.target as Element;
            const name = target.getAttribute?.("aria-label") ?? target.closest?.("[aria-label]")?.getAttribute("aria-label") ?? target.nodeName;
            w.__drags.push({ type, target: name, types: Array.from((e as DragEvent).dataTransfer?.types ?? []) });
          },
          true,
        );
    });

    for (const [onto, name] of [
      [COMPOSER, "Ask the agent…"],
      [TRANSCRIPT, "Conversation"],
    ] as const) {
      await test.step(`onto the ${name === "Conversation" ? "transcript" : "composer"}`, async () => {
        const at = await page!.evaluate((css) => {
          const r = document.querySelector(css)!.getBoundingClientRect();
          return { x: r.left + r.width / 2, y: r.top + Math.min(r.height / 2, 40) };
        }, onto);
        const report = await dragFile(display, file, at.x, at.y);
        // Give the page's and the window's answers to the drop time to show.
        await new Promise((r) => setTimeout(r, 500));
        await shot(page!, `drop-on-${name === "Conversation" ? "transcript" : "composer"}`);

        // The drag really reached the page over the target, offering the file.
        const seen = await dragsSeen(page!);
        const over = seen.filter((d) => d.type === "dragover" && d.target === name);
        expect(over.length, `dragover on ${name} in ${JSON.stringify(seen)}`).toBeGreaterThan(0);
        expect(over[0]!.types.some((t) => t === "Files" || t === "text/uri-list"), JSON.stringify(over[0])).toBe(true);

        // What a person sees: the app still there, the draft as typed, no path, nothing attached.
        expect(await page!.url()).toBe(url);
        await page!.waitFor(() => document.readyState === "complete" && !!document.querySelector('[role="log"]'), null, within(5_000, "the app"));
        expect(await page!.evaluate((c) => (document.querySelector(c) as HTMLTextAreaElement).value, COMPOSER)).toBe("my draft");
        expect(await page!.evaluate(() => document.querySelectorAll('[aria-label="Attachments"] li').length)).toBe(0);
        expect(await page!.evaluate(() => document.body.textContent?.includes("secret notes") ?? false)).toBe(false);

        // And the window took no drop: it answered none of the drag's moves with an action, so the
        // file manager is told that nothing took its file.
        expect(seen.filter((d) => d.type === "drop")).toEqual([]);
        expect(report, `the drags the page saw: ${JSON.stringify(seen)}`).toEqual({ asked: report.asked, answered: [], ended: "refused" });
      });
    }
  } finally {
    await page?.close();
    for (const child of owned.reverse()) child.kill("SIGTERM");
  }
});
