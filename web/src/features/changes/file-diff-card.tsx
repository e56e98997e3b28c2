// One changed file in the diff view: a sticky header with its actions, and its
// hunks with the review comments written on them.
import { CheckIcon, ChevronDownIcon, ChevronRightIcon, EyeIcon, MessageSquareIcon, Undo2Icon } from "lucide-react";
import { memo, useCallback, useEffect, useMemo, useRef, useState, type Ref } from "react";

import type { FileChange } from "@/core/types";
import { cn } from "@/lib/cn";
import { groupBy } from "@/lib/group-by";
import { Button } from "@/ui/button";
import { anchorKey, DiffHunks, lineButtonAt, type CommentTarget, type DiffLayout, type DiffReviewRows, type ThreadSpot } from "@/ui/diff/diff-layout";
import { parseUnifiedDiff } from "@/ui/diff/diff-parse";
import type { ReviewComment } from "@/ui/diff/review-message";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/ui/tooltip";

import { CommentThread } from "./comment-thread";
import { HEADER_PX } from "./diff-plan";
import { DiscardDialog } from "./discard-dialog";
import type { DraftBook } from "./review-drafts";

export type NewComment = Omit<ReviewComment, "id">;

/** A count and its word, the word in the plural unless the count is 1. */
export const counted = (n: number, word: string) => `${n} ${n === 1 ? word : `${word}s`}`;

export interface FileDiffCardProps {
  change: FileChange;
  /** The file's diff; undefined until it has arrived. */
  text: string | undefined;
  /** The diff text is on its way. */
  pending: boolean;
  /** The height the card is expected to take once its diff is drawn; it holds it while the diff is on its way. */
  estimatedPx?: number;
  layout: DiffLayout;
  open: boolean;
  onToggleOpen: (path: string) => void;
  viewed: boolean;
  onToggleViewed: (path: string) => void;
  lastTurnBadge: boolean;
  /** This file's comments, in their order. */
  comments: readonly ReviewComment[];
  onAddComment: (comment: NewComment) => void;
  onRemoveComment: (id: string) => void;
  onDiscard: (path: string) => void;
  drafts: DraftBook;
  cardRef?: Ref<HTMLElement>;
}

// Every prop keeps its identity while its file is unchanged, so a card redraws only for its own file.
export const FileDiffCard = memo(function FileDiffCard({
  change,
  text,
  pending,
  estimatedPx,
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
  drafts,
  cardRef,
}: FileDiffCardProps) {
  const { path } = change;
  const hunks = useMemo(() => parseUnifiedDiff(text ?? ""), [text]);
  // The box comes back with its card; the layout does not move it, since a line anchors alike in both.
  const [composer, setComposer] = useState<CommentTarget | null>(() => drafts.get(path)?.target ?? null);
  // A box brought back with its card takes no focus; one the person opens does.
  const restored = useRef(composer !== null);
  const [confirming, setConfirming] = useState(false);
  const section = useRef<HTMLElement | null>(null);

  const close = useCallback(
    (at: CommentTarget | null) => {
      drafts.close(path);
      setComposer(null);
      // The keyboard goes back to the line the box was open on.
      if (at) section.current?.querySelector<HTMLElement>(lineButtonAt(anchorKey(at.anchor)))?.focus();
    },
    [drafts, path],
  );

  // A closed card has no rows to hold a box: an empty one goes, one with text waits for the card to open.
  useEffect(() => {
    if (!open && composer && (drafts.get(path)?.text.trim() ?? "") === "") close(null);
  }, [open, composer, drafts, path, close]);

  const pick = useCallback(
    (target: CommentTarget) => {
      restored.current = false;
      drafts.open(path, target);
      setComposer(target);
    },
    [drafts, path],
  );

  const thread = useCallback(
    ({ targets, comments: here, composer: at }: ThreadSpot) => (
      <CommentThread
        file={path}
        comments={here}
        composer={
          at && {
            initial: drafts.get(path)?.text ?? "",
            autoFocus: !restored.current,
            onChange: (text) => drafts.write(path, text),
            onAdd: (text) => {
              onAddComment({ file: path, side: at.anchor.side, line: at.anchor.line, lineText: at.lineText, text });
              close(at);
            },
            onCancel: () => close(at),
          }
        }
        // "Add another" opens on the right anchor when the row has one; its label names the left one first.
        addLine={targets[0].anchor.line}
        onOpenComposer={() => pick(targets[targets.length - 1])}
        onRemove={onRemoveComment}
      />
    ),
    [path, drafts, onAddComment, onRemoveComment, close, pick],
  );

  const byAnchor = useMemo(() => groupBy(comments, anchorKey), [comments]);
  const review = useMemo<DiffReviewRows>(
    () => ({ all: comments, comments: byAnchor, composer, onPick: pick, thread }),
    [comments, byAnchor, composer, pick, thread],
  );

  const setRefs = useCallback(
    (el: HTMLElement | null) => {
      section.current = el;
      if (typeof cardRef === "function") cardRef(el);
      else if (cardRef) cardRef.current = el;
    },
    [cardRef],
  );

  return (
    <section ref={setRefs} aria-label={path} className={cn("border-b", viewed && "opacity-70")}>
      <header className="sticky top-0 z-20 flex h-9 items-center gap-1.5 border-b bg-background px-2 text-xs">
        <Button
          variant="ghost"
          size="icon-xs"
          aria-label={open ? "Collapse file" : "Expand file"}
          aria-expanded={open}
          onClick={() => onToggleOpen(path)}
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
          <span className="flex shrink-0 items-center gap-0.5 text-warning" role="img" aria-label={counted(comments.length, "comment")}>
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
        <Button variant="ghost" size="xs" aria-pressed={viewed} onClick={() => onToggleViewed(path)}>
          {viewed ? <CheckIcon className="text-additions" /> : <EyeIcon />}
          {viewed ? "Viewed" : "Mark viewed"}
        </Button>
      </header>
      {open &&
        (hunks.length > 0 ? (
          <DiffHunks hunks={hunks} layout={layout} review={review} />
        ) : (
          <p
            className="px-3 py-2 text-xs text-muted-foreground"
            style={pending && estimatedPx !== undefined ? { minHeight: Math.max(0, estimatedPx - HEADER_PX) } : undefined}
          >
            {pending ? "Loading diff…" : "No line changes to show."}
          </p>
        ))}
      <DiscardDialog
        change={change}
        open={confirming}
        onOpenChange={setConfirming}
        onConfirm={() => {
          setConfirming(false);
          onDiscard(path);
        }}
      />
    </section>
  );
});
