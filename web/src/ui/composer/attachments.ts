// What a chip says about an attached image, and what a nameless one is called.
import type { Attachment, ClipboardImage } from "@/core/types";

import type { ComposerAttachment } from "./composer";

/** Bytes behind a base64 data URL, in whole kilobytes, never 0 so a tiny image still shows a size. */
export function attachmentSizeLabel(url: string): string {
  const comma = url.indexOf(",");
  const payload = comma === -1 ? url : url.slice(comma + 1);
  return `${Math.max(1, Math.round((payload.length * 0.75) / 1024))} KB`;
}

/** "image/png" reads "PNG"; a media type without a subtype reads "IMAGE". */
export function attachmentKindLabel(mime: string): string {
  const slash = mime.indexOf("/");
  const subtype = slash === -1 ? "" : mime.slice(slash + 1);
  return (subtype || "image").toUpperCase();
}

/** Pasted images often come without a file name; the time keeps two of them apart. */
export function attachmentName(name: string, mime: string, nowMs: number): string {
  if (name) return name;
  const slash = mime.indexOf("/");
  const subtype = slash === -1 ? "" : mime.slice(slash + 1);
  return `pasted-${nowMs}.${subtype || "png"}`;
}

export function isImageFile(file: Pick<File, "type">): boolean {
  return file.type.startsWith("image/");
}

/** An image the window's shell read from the clipboard, as the file a paste would have carried. */
export function clipboardFile(image: ClipboardImage): File {
  const bytes = Uint8Array.from(atob(image.base64), (c) => c.charCodeAt(0));
  return new File([bytes], "", { type: image.mime });
}

/** The core takes no page-side id. */
export function toSent(attachments: readonly ComposerAttachment[]): Attachment[] {
  return attachments.map(({ mime, url, filename }) => ({ mime, url, filename }));
}
