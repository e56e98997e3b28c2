// One changed file in the diff view: a sticky header with its actions, and its
// hunks with the review comments written on them.
import { CheckIcon, ChevronDownIcon, ChevronRightIcon, EyeIcon, MessageSquareIcon, Undo2Icon } from "lucide-react";
import { useCallback, useEffect, useMemo, useState, type Ref } from "react";

import type { FileChange } from "@/core/types";
import { cn } from "@/lib/cn";
import { Button } from "@/ui/button";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/ui/tooltip";

import { CommentThread } from "./comment-thread";
import { sameAnchor, type DiffHunk } from "./diff-parse";
import { DiffHunks, type CommentTarget, type DiffComments, type DiffLayout } from "./diff-layout";
import { DiscardDialog } from "./discard-dialog";
import type { ReviewComment } from "./review-message";

export type NewComment = Omit<ReviewComment, "id">;

interface Composer extends CommentTarget {
  rowKey: string;
}

export interface FileDiffCardProps {
  change: FileChange;
  hunks: DiffHunk[];
  /** The diff text has not arrived yet. */
  pending: boolean;
  layout: DiffLayout;
  open: boolean;
  onToggleOpen: () => void;
  viewed: boolean;
  onToggleViewed: () => void;
  lastTurnBadge: boolean;
  comments: ReviewComment[];
  onAddComment: (comment: NewComment) => void;
  onRemoveComment: (id: string) => void;
  onDiscard: () => void;
  cardRef?: Ref<HTMLElement>;
}

export function FileDiffCard({
  change,
  hunks,
  pending,
  layout,
  open,
  onToggleOpen,
  viewed,
  onToggleViewed,
  lastTurnBadge,
  comments,
  onAddComment,
  onRemoveComment,
  onDiscard,
  cardRef,
}: FileDiffCardProps) {
  const { path } = change;
  const [composer, setComposer] = useState<Composer | null>(null);
  const [confirming, setConfirming] = useState(false);

  // A new layout has other rows, and a closed card none: the composer goes with them.
  useEffect(() => setComposer(null), [layout, open]);

  const threadFor = useCallback(
    (rowKey: string, targets: CommentTarget[]) => {
      const here = comments.filter((c) => targets.some((t) => sameAnchor(t.anchor, c)));
      const composing = composer?.rowKey === rowKey;
      if (here.length === 0 && !composing) return null;
      // "Add another" opens on the right anchor when the row has one; its label names the left one first.
      const reopenAt = targets[targets.length - 1];
      return (
        <CommentThread
          file={path}
          comments={here}
          composerOpen={composing}
          addLine={targets[0].anchor.line}
          onOpenComposer={() => setComposer({ rowKey, ...reopenAt })}
          onCancel={() => setComposer(null)}
          onAdd={(text) => {
            if (!composer) return;
            onAddComment({ file: path, side: composer.anchor.side, line: composer.anchor.line, lineText: composer.lineText, text });
            setComposer(null);
          }}
          onRemove={onRemoveComment}
        />
      );
    },
    [comments, composer, path, onAddComment, onRemoveComment],
  );

  const commentHooks = useMemo<DiffComments>(
    () => ({
      hasComments: (anchor) => comments.some((c) => sameAnchor(anchor, c)),
      threadFor,
      onPick: (rowKey, target) => setComposer({ rowKey, ...target }),
    }),
    [comments, threadFor],
  );

  return (
    <section ref={cardRef} aria-label={path} className={cn("border-b", viewed && "opacity-70")}>
      <header className="sticky top-0 z-20 flex h-9 items-center gap-1.5 border-b bg-background px-2 text-xs">
        <Button
          variant="ghost"
          size="icon-xs"
          aria-label={open ? "Collapse file" : "Expand file"}
          aria-expanded={open}
          onClick={onToggleOpen}
        >
          {open ? <ChevronDownIcon /> : <ChevronRightIcon />}
        </Button>
        <Tooltip delayDuration={400}>
          <TooltipTrigger asChild>
            <span className="min-w-0 flex-1 truncate font-mono">{path}</span>
          </TooltipTrigger>
          <TooltipContent className="max-w-md break-all">{path}</TooltipContent>
        </Tooltip>
        {lastTurnBadge && (
          <span className="shrink-0 rounded-full border px-1.5 text-[10px] leading-4 text-muted-foreground">last turn</span>
        )}
        {comments.length > 0 && (
          <span className="flex shrink-0 items-center gap-0.5 text-warning" aria-label={`${comments.length} comments`}>
            <MessageSquareIcon className="size-3" />
            {comments.length}
          </span>
        )}
        <span className="shrink-0 font-mono tabular-nums">
          <span className="text-additions">+{change.insertions}</span>{" "}
          <span className="text-deletions">−{change.deletions}</span>
        </span>
        <Button variant="ghost" size="xs" onClick={() => setConfirming(true)}>
          <Undo2Icon />
          Discard
        </Button>
        <Button variant="ghost" size="xs" aria-pressed={viewed} onClick={onToggleViewed}>
          {viewed ? <CheckIcon className="text-additions" /> : <EyeIcon />}
          {viewed ? "Viewed" : "Mark viewed"}
        </Button>
      </header>
      {open &&
        (hunks.length > 0 ? (
          <DiffHunks hunks={hunks} layout={layout} comments={commentHooks} />
        ) : (
          <p className="px-3 py-2 text-xs text-muted-foreground">{pending ? "Loading diff…" : "No line changes to show."}</p>
        ))}
      <DiscardDialog
        change={change}
        open={confirming}
        onOpenChange={setConfirming}
        onConfirm={() => {
          setConfirming(false);
          onDiscard();
        }}
      />
    </section>
  );
}
