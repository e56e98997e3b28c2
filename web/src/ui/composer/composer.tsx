import "./composer.css";

import { ArrowUpIcon, PlusIcon, SquareIcon } from "lucide-react";
import { useRef, type ClipboardEvent, type ComponentProps, type FocusEvent, type KeyboardEvent, type ReactNode } from "react";

import { cn } from "@/lib/cn";
import { focusFallback } from "@/lib/focus-return";
import { Button } from "@/ui/button";
import { useKeepClearOfNotices } from "@/ui/notice-room";
import { Textarea } from "@/ui/textarea";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/ui/tooltip";

import { AttachmentChips } from "./attachment-chips";
import { ContextRing } from "./context-ring";

/** An image waiting to be sent with the next message. */
export interface ComposerAttachment {
  id: string;
  mime: string;
  url: string;
  filename: string;
}

export interface ComposerProps {
  value: string;
  onChange: (value: string) => void;
  onKeyDown?: (event: KeyboardEvent<HTMLTextAreaElement>) => void;
  onPaste?: (event: ClipboardEvent<HTMLTextAreaElement>) => void;
  onBlur?: (event: FocusEvent<HTMLTextAreaElement>) => void;
  placeholder?: string;
  controls?: ReactNode;
  attachments?: ComposerAttachment[];
  onRemoveAttachment?: (id: string) => void;
  onAttachFiles?: (files: File[]) => void;
  busy?: boolean;
  canSend?: boolean;
  onSend?: () => void;
  onStop?: () => void;
  /** The ring is shown whenever the key is present, even as null. */
  context?: { used: number; max: number } | null;
  hint?: ReactNode;
  trailing?: ReactNode;
  frameClassName?: string;
  /** The text box's accessible name; the placeholder when not given. */
  label?: string;
  autoFocus?: boolean;
  /**
   * A list the text box drives while the focus stays in it (the slash commands): the text box is
   * then its combobox, naming the list while it is shown and the row selected in it.
   */
  combobox?: { listId: string; shown: boolean; activeId: string | undefined };
  /** The text box takes the focus when the control that held it goes away (a session's composer). */
  focusFallback?: boolean;
}

function IconButton({ label, children, ...props }: ComponentProps<typeof Button> & { label: string }) {
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <Button aria-label={label} {...props}>
          {children}
        </Button>
      </TooltipTrigger>
      <TooltipContent>{label}</TooltipContent>
    </Tooltip>
  );
}

/** The framed prompt box of the session chat and of Home. */
export function Composer({
  value,
  onChange,
  onKeyDown,
  onPaste,
  onBlur,
  placeholder,
  controls,
  attachments = [],
  onRemoveAttachment,
  onAttachFiles,
  busy = false,
  canSend = false,
  onSend,
  onStop,
  context,
  hint,
  trailing,
  frameClassName,
  label,
  autoFocus,
  combobox,
  focusFallback: fallback = false,
}: ComposerProps) {
  const fileInput = useRef<HTMLInputElement>(null);
  const root = useRef<HTMLDivElement>(null);
  useKeepClearOfNotices(root);
  return (
    <div ref={root} data-slot="composer" className="mx-auto w-full max-w-[896px]">
      <div
        data-busy={busy || undefined}
        className={cn(
          "rounded-xl border bg-card transition-colors duration-150 focus-within:border-ring",
          busy && "composer-loading",
          frameClassName,
        )}
      >
        {attachments.length > 0 && <AttachmentChips attachments={attachments} onRemove={onRemoveAttachment} />}
        <Textarea
          value={value}
          placeholder={placeholder}
          aria-label={label ?? placeholder ?? "Message"}
          autoFocus={autoFocus}
          {...focusFallback(fallback)}
          {...(combobox && {
            role: "combobox",
            "aria-autocomplete": "list" as const,
            "aria-expanded": combobox.shown,
            "aria-controls": combobox.shown ? combobox.listId : undefined,
            "aria-activedescendant": combobox.shown ? combobox.activeId : undefined,
          })}
          onChange={(e) => onChange(e.target.value)}
          onKeyDown={onKeyDown}
          onPaste={onPaste}
          onBlur={onBlur}
          // Grows with its text up to half the window, then scrolls, so Send and the pickers stay on screen.
          className="max-h-[50vh] min-h-16 resize-none overflow-y-auto rounded-none border-0 bg-transparent px-3.5 pt-3 pb-1 text-[15px] shadow-none focus-visible:ring-0 md:text-[15px] dark:bg-transparent"
        />
        <div className="flex items-center gap-1 px-2 pb-2">
          {onAttachFiles && (
            <>
              <IconButton
                label="Attach images"
                variant="ghost"
                size="icon-sm"
                onClick={() => fileInput.current?.click()}
              >
                <PlusIcon />
              </IconButton>
              <input
                ref={fileInput}
                type="file"
                accept="image/*"
                multiple
                hidden
                onChange={(e) => {
                  const files = Array.from(e.currentTarget.files ?? []);
                  // Cleared so that choosing the same file again still reports a change.
                  e.currentTarget.value = "";
                  if (files.length > 0) onAttachFiles(files);
                }}
              />
            </>
          )}
          {controls}
          <div className="ml-auto flex items-center gap-1">
            {trailing}
            {context !== undefined && <ContextRing info={context} />}
            {busy && onStop ? (
              <IconButton label="Stop" variant="destructive" size="icon-sm" onClick={onStop}>
                <SquareIcon className="fill-current" />
              </IconButton>
            ) : (
              <IconButton label="Send" size="icon-sm" disabled={!canSend} onClick={onSend}>
                <ArrowUpIcon />
              </IconButton>
            )}
          </div>
        </div>
      </div>
      {hint && <div className="mt-1.5 text-center text-[11px] text-muted-foreground">{hint}</div>}
    </div>
  );
}
