import { XIcon } from "lucide-react";

import { attachmentKindLabel, attachmentSizeLabel } from "./attachments";
import type { ComposerAttachment } from "./composer";

export interface AttachmentChipsProps {
  attachments: readonly ComposerAttachment[];
  onRemove?: (id: string) => void;
}

/** The images that go out with the next message. */
export function AttachmentChips({ attachments, onRemove }: AttachmentChipsProps) {
  return (
    <ul aria-label="Attachments" className="flex flex-wrap gap-2 px-3 pt-3">
      {attachments.map((a) => (
        <li
          key={a.id}
          className="group/chip relative flex max-w-[240px] min-w-0 items-center gap-2 rounded-lg bg-secondary p-1.5 pr-3"
        >
          <img src={a.url} alt="" className="size-8 shrink-0 rounded-md object-cover" />
          <div className="min-w-0">
            <div className="truncate text-xs" title={a.filename}>
              {a.filename}
            </div>
            <div className="font-mono text-[10px] text-muted-foreground">
              {attachmentKindLabel(a.mime)} · {attachmentSizeLabel(a.url)}
            </div>
          </div>
          {onRemove && (
            <button
              type="button"
              aria-label="Remove attachment"
              title="Remove attachment"
              onClick={() => onRemove(a.id)}
              className="absolute -top-1.5 -right-1.5 flex size-4 items-center justify-center rounded-full bg-foreground text-background opacity-0 outline-none transition-opacity group-hover/chip:opacity-100 focus-visible:opacity-100 focus-visible:ring-2 focus-visible:ring-ring"
            >
              <XIcon className="size-2.5" />
            </button>
          )}
        </li>
      ))}
    </ul>
  );
}
