import "./transcript.css";

import { XIcon } from "lucide-react";
import { Dialog as DialogPrimitive } from "radix-ui";
import { memo } from "react";

import type { FileBlock, TextBlock } from "@/core/chat-types";
import { Button } from "@/ui/button";
import { Dialog, DialogPortal, DialogTitle } from "@/ui/dialog";

import { Markdown } from "../markdown";
import { isImageDataUrl } from "../safe-urls";
import { useOpenState } from "./open-state";

export const TextBlockView = memo(function TextBlockView({ block, streaming }: { block: TextBlock; streaming: boolean }) {
  return <Markdown text={block.text ?? ""} streaming={streaming} />;
});

/** A file the agent produced: an image it sent inline opens full-window; anything else is named. */
export const FileBlockView = memo(function FileBlockView({ block, openKey }: { block: FileBlock; openKey: string }) {
  const [open, setOpen] = useOpenState(openKey, false);
  const isImage = (block.mime ?? "").startsWith("image/") && isImageDataUrl(block.url);
  const label = block.name || "image";
  if (!isImage) {
    return <div className="text-xs text-muted-foreground">📎 {block.name || block.url || "file"}</div>;
  }
  return (
    <>
      <button
        type="button"
        aria-label={`View ${label}`}
        onClick={() => setOpen(true)}
        className="size-[100px] overflow-hidden rounded-md border outline-none transition-shadow hover:ring-2 hover:ring-primary focus-visible:ring-2 focus-visible:ring-ring/50"
      >
        <img src={block.url} alt={label} className="size-full object-cover" />
      </button>
      <ImageOverlay open={open} onOpenChange={setOpen} url={block.url} label={label} />
    </>
  );
});

/** The whole image over the window; a click anywhere closes it. */
export function ImageOverlay({
  open,
  onOpenChange,
  url,
  label,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  url: string;
  label: string;
}) {
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogPortal>
        <DialogPrimitive.Content
          data-slot="image-overlay"
          aria-describedby={undefined}
          onClick={() => onOpenChange(false)}
          className="image-overlay fixed inset-0 z-50 flex items-center justify-center p-4 outline-none"
        >
          <DialogTitle className="sr-only">{label}</DialogTitle>
          <img src={url} alt={label} className="max-h-full max-w-full object-contain" />
          <DialogPrimitive.Close asChild>
            <Button variant="secondary" size="icon-sm" aria-label="Close" className="absolute top-4 right-4 rounded-full">
              <XIcon />
            </Button>
          </DialogPrimitive.Close>
        </DialogPrimitive.Content>
      </DialogPortal>
    </Dialog>
  );
}
