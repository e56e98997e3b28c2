// An image copied in another application and pasted into the composer of the real Grovekeep
// window: the engine shows the page no image in the paste, so the page asks the window's shell,
// which reads it from the clipboard. The window runs under an Xvfb of the test's own, driven by
// WebKitWebDriver (the window's test-only automation), and the image is put on that display's
// clipboard by xclip, as any other application would.
import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { writeFileSync } from "node:fs";
import { deflateSync, crc32 } from "node:zlib";

import { ANSWER, COMPOSER, expect, openWindowSession, shot, test, TRANSCRIPT, waitText, within } from "./fixtures";
import type { WebKitPage } from "./webdriver.mjs";

// The project's own agent configuration lets the scripted model take images, so opencode passes them on.
const SEEING_MODEL = JSON.stringify({
  provider: {
    scripted: {
      models: { "scripted-model": { attachment: true, modalities: { input: ["text", "image"], output: ["text"] } } },
    },
  },
});

/** A PNG of `width` by `height` orange pixels: its size is what survives the clipboard's re-encoding. */
function png(width: number, height: number): Buffer {
  const chunk = (type: string, data: Buffer) => {
    const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
    const out = Buffer.alloc(body.length + 8);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc32(body), body.length + 4);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8); // 8-bit RGB
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: width }, () => [255, 140, 0]).flat())]);
  const pixels = Buffer.concat(Array.from({ length: height }, () => row));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(pixels)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

/** Width and height of a PNG held in a data URL. */
function pngSize(url: string): [number, number] {
  const bytes = Buffer.from(url.slice(url.indexOf(",") + 1), "base64");
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

test("an image copied in another application is pasted in the window as an attachment and reaches the model", async ({ core, makeRepo }) => {
  const repo = makeRepo({ files: { "opencode.json": SEEING_MODEL } });
  const owned: ChildProcess[] = [];
  let page: WebKitPage | undefined;
  try {
    let display: string;
    ({ display, page } = await openWindowSession(core, repo.path, owned));
    await page.click(COMPOSER);

    const file = test.info().outputPath("copied.png");
    writeFileSync(file, png(3, 2));
    // -quiet keeps xclip in the foreground, serving the selection until it is killed.
    const xclip = spawn("xclip", ["-quiet", "-selection", "clipboard", "-t", "image/png", "-i", file], {
      env: { ...process.env, DISPLAY: display },
      stdio: "ignore",
    });
    owned.push(xclip);
    // The clipboard is xclip's once it offers the image to another client.
    const offered = () =>
      spawnSync("xclip", ["-o", "-selection", "clipboard", "-t", "TARGETS"], { env: { ...process.env, DISPLAY: display }, encoding: "utf8" }).stdout ?? "";
    await expect.poll(offered, { timeout: 5_000 }).toContain("image/png");

    await page.evaluate(() => {
      const w = window as unknown as { __pasteTypes?: string[][] };
      w.__pasteTypes = [];
      document.addEventListener("paste", (e) => w.__pasteTypes!.push(Array.from(e.clipboardData?.types ?? [])), true);
    });
    await page.chord("Control", "v");
    await page.waitFor(() => document.querySelectorAll('[aria-label="Attachments"] li').length === 1, null, within(10_000, "the attachment chip"));
    // What makes the shell's part needed: the engine handed the page nothing of the image.
    expect(await page.evaluate(() => (window as unknown as { __pasteTypes: string[][] }).__pasteTypes)).toEqual([[]]);
    await waitText(page, '[aria-label="Attachments"]', "PNG", within(5_000, "the chip's kind"));
    await shot(page, "window-paste");

    await page.type(COMPOSER, "what is this?");
    await page.keys("Enter");
    await waitText(page, TRANSCRIPT, ANSWER, within(60_000, "the answer"));
    const images = core
      .modelRequests()
      .flatMap((r) => (r.body as { messages?: { content: unknown }[] }).messages ?? [])
      .flatMap((m) => (Array.isArray(m.content) ? (m.content as { type: string; image_url?: { url: string } }[]) : []))
      .filter((part) => part.type === "image_url")
      .map((part) => part.image_url!.url);
    expect(images.length).toBeGreaterThan(0);
    expect(images[0]).toMatch(/^data:image\/png;base64,/);
    expect(pngSize(images[0])).toEqual([3, 2]);
  } finally {
    await page?.close();
    for (const child of owned.reverse()) child.kill("SIGTERM");
  }
});
