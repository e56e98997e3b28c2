// The pending review comments under a diff row, and the box a new one is written in.
import { XIcon } from "lucide-react";
import { useState, type KeyboardEvent } from "react";

import { Button } from "@/ui/button";
import type { ReviewComment } from "@/ui/diff/review-message";
import { Textarea } from "@/ui/textarea";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/ui/tooltip";

const fileName = (path: string) => path.slice(path.lastIndexOf("/") + 1);

function Key({ children }: { children: string }) {
  return (
    <kbd className="rounded border bg-muted px-1 font-sans text-[10px] leading-4 font-medium text-foreground">
      {children}
    </kbd>
  );
}

export interface ComposerProps {
  /** The text typed before, when the box comes back. */
  initial: string;
  autoFocus: boolean;
  onChange: (text: string) => void;
  onAdd: (text: string) => void;
  onCancel: () => void;
}

export function CommentComposer({ initial, autoFocus, onChange, onAdd, onCancel }: ComposerProps) {
  const [text, setText] = useState(initial);
  function onKeyDown(e: KeyboardEvent<HTMLTextAreaElement>) {
    if (e.nativeEvent.isComposing) return;
    if (e.key === "Escape") {
      // The panel and focus mode listen for Escape too; this one is the box's alone.
      e.preventDefault();
      e.stopPropagation();
      onCancel();
    } else if (e.key === "Enter" && !e.shiftKey) {
      e.preventDefault();
      if (text.trim() !== "") onAdd(text.trim());
    }
  }
  return (
    <div className="flex flex-col gap-1">
      <Textarea
        autoFocus={autoFocus}
        aria-label="Comment"
        value={text}
        onChange={(e) => {
          setText(e.target.value);
          onChange(e.target.value);
        }}
        onKeyDown={onKeyDown}
        placeholder="Leave a comment for the agent…"
        className="field-sizing-fixed min-h-[52px] resize-y bg-background font-sans text-xs md:text-xs"
      />
      <p className="flex flex-wrap items-center gap-1 font-sans text-[11px] text-muted-foreground">
        <Key>Enter</Key> to add · <Key>Shift</Key> <Key>Enter</Key> for newline · <Key>Esc</Key> to cancel
      </p>
    </div>
  );
}

export function CommentThread({
  file,
  comments,
  composer,
  addLine,
  onOpenComposer,
  onRemove,
}: {
  file: string;
  comments: readonly ReviewComment[];
  /** The box open on this row, if it is. */
  composer: ComposerProps | null;
  /** The line the "add another" button names. */
  addLine: number;
  onOpenComposer: () => void;
  onRemove: (id: string) => void;
}) {
  const name = fileName(file);
  return (
    <div className="flex flex-col gap-1.5 border-y bg-muted/30 px-3 py-2 font-sans" onClick={(e) => e.stopPropagation()}>
      {comments.map((c) => (
        <div key={c.id} className="relative rounded-md border border-l-2 border-l-warning bg-card py-1.5 pr-8 pl-2.5">
          <p className="text-[11px] text-muted-foreground">
            You · {name}:{c.line} · pending
          </p>
          <p className="text-xs whitespace-pre-wrap wrap-anywhere select-text">{c.text}</p>
          <Tooltip>
            <TooltipTrigger asChild>
              <Button
                variant="ghost"
                size="icon-xs"
                aria-label="Delete comment"
                className="absolute top-1 right-1"
                onClick={() => onRemove(c.id)}
              >
                <XIcon />
              </Button>
            </TooltipTrigger>
            <TooltipContent>Delete comment</TooltipContent>
          </Tooltip>
        </div>
      ))}
      {composer ? (
        <CommentComposer {...composer} />
      ) : (
        comments.length > 0 && (
          <Button variant="ghost" size="xs" className="self-start text-muted-foreground" onClick={onOpenComposer}>
            + Add another comment on {name}:{addLine}
          </Button>
        )
      )}
    </div>
  );
}
