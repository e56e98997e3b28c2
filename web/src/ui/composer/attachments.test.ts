import { describe, expect, it } from "vitest";

import { attachmentKindLabel, attachmentName, attachmentSizeLabel, clipboardFile } from "./attachments";

const dataUrl = (payloadLength: number) => `data:image/png;base64,${"A".repeat(payloadLength)}`;

describe("attachmentSizeLabel", () => {
  it.each([
    [2048, "2 KB"], // 1.5 KB rounds up
    [10, "1 KB"], // never 0
    [0, "1 KB"],
    [16384, "12 KB"],
    [1365, "1 KB"], // 0.9997 KB
    [4096, "3 KB"],
  ])("a payload of %i characters reads %s", (length, label) => {
    expect(attachmentSizeLabel(dataUrl(length))).toBe(label);
  });

  it("counts only what follows the first comma", () => {
    expect(attachmentSizeLabel(`data:image/png;base64,${"A".repeat(2047)},`)).toBe("2 KB");
    expect(attachmentSizeLabel(`data:image/svg+xml;base64,${"A".repeat(1366)}`)).toBe("1 KB");
  });
});

describe("attachmentKindLabel", () => {
  it.each([
    ["image/png", "PNG"],
    ["image/svg+xml", "SVG+XML"],
    ["image/", "IMAGE"],
    ["image", "IMAGE"],
  ])("%s reads %s", (mime, label) => {
    expect(attachmentKindLabel(mime)).toBe(label);
  });
});

describe("attachmentName", () => {
  it.each([
    ["shot.png", "image/png", "shot.png"],
    ["", "image/jpeg", "pasted-1700000000000.jpeg"],
    ["", "image/", "pasted-1700000000000.png"],
    ["", "", "pasted-1700000000000.png"],
  ])("%j of %j is named %s", (name, mime, expected) => {
    expect(attachmentName(name, mime, 1_700_000_000_000)).toBe(expected);
  });
});

it("a clipboard image from the window's shell becomes a nameless file of its bytes and type", async () => {
  const file = clipboardFile({ mime: "image/png", base64: btoa(String.fromCharCode(0x89, 0x50, 0x4e, 0x47, 0, 255)) });
  expect(file.type).toBe("image/png");
  expect(file.name).toBe("");
  expect([...new Uint8Array(await file.arrayBuffer())]).toEqual([0x89, 0x50, 0x4e, 0x47, 0, 255]);
});
