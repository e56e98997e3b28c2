// The images waiting to go out with the next message of one chat. They live
// only in the page until they are sent.
import { useCallback, useState, type ClipboardEvent } from "react";

import { CoreApi } from "@/core/api";
import { attachmentName, clipboardFile, isImageFile } from "@/ui/composer/attachments";
import type { ComposerAttachment } from "@/ui/composer/composer";

function readAsDataUrl(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => (typeof reader.result === "string" ? resolve(reader.result) : reject(new Error("unreadable")));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}

export interface AttachmentList {
  attachments: ComposerAttachment[];
  handlePaste: (event: ClipboardEvent<HTMLElement>) => void;
  addFiles: (files: readonly File[]) => void;
  remove: (id: string) => void;
  clear: () => void;
  /** Puts back what a failed send took, unless something was attached since. */
  restore: (attachments: ComposerAttachment[]) => void;
}

export function useAttachments(): AttachmentList {
  const [attachments, setAttachments] = useState<ComposerAttachment[]>([]);

  const addFiles = useCallback((files: readonly File[]) => {
    for (const file of files) {
      if (!isImageFile(file)) continue;
      // Appended as each read completes; a file that cannot be read is simply not attached.
      readAsDataUrl(file).then(
        (url) =>
          setAttachments((list) => [
            ...list,
            { id: crypto.randomUUID(), mime: file.type, url, filename: attachmentName(file.name, file.type, Date.now()) },
          ]),
        () => {},
      );
    }
  }, []);

  const handlePaste = useCallback(
    (event: ClipboardEvent<HTMLElement>) => {
      const files: File[] = [];
      for (const item of Array.from(event.clipboardData.items)) {
        if (item.kind !== "file" || !item.type.startsWith("image/")) continue;
        const file = item.getAsFile();
        if (file) files.push(file);
      }
      if (files.length === 0) {
        // WebKitGTK hands the page nothing of an image copied from another application: no items
        // and no types (text still comes through). Only the window's shell can read it then; a
        // page outside the window is refused, and a paste of nothing stays nothing.
        if (event.clipboardData.types.length === 0)
          CoreApi.shell.clipboardImage().then((image) => image && addFiles([clipboardFile(image)]), () => {});
        return;
      }
      // The text that travels with a copied image (its name or address) is not what the user meant to paste.
      event.preventDefault();
      addFiles(files);
    },
    [addFiles],
  );

  const remove = useCallback((id: string) => setAttachments((list) => list.filter((a) => a.id !== id)), []);
  const clear = useCallback(() => setAttachments([]), []);
  const restore = useCallback(
    (previous: ComposerAttachment[]) => setAttachments((list) => (list.length > 0 ? list : previous)),
    [],
  );

  return { attachments, handlePaste, addFiles, remove, clear, restore };
}
