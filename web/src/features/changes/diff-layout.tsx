// The unified and side-by-side drawings of a file's hunks. Without comment
// handlers (the transcript's edit diffs) they are plain text; with them every
// commentable line opens a comment composer under its row.
import { PlusIcon } from "lucide-react";
import { Fragment, useMemo, type ReactNode } from "react";

import { cn } from "@/lib/cn";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/ui/tooltip";

import { anchorOf, pairSplitRows, parseUnifiedDiff, type Anchor, type DiffHunk, type DiffLine } from "./diff-parse";

export type DiffLayout = "unified" | "split";

/** A commentable place: its anchor and the text the comment quotes. */
export interface CommentTarget {
  anchor: Anchor;
  lineText: string;
}

export interface DiffComments {
  /** Whether any comment of this file sits on the anchor. */
  hasComments: (anchor: Anchor) => boolean;
  /** The thread drawn under a row (its commentable places in order, left first), or null for none. */
  threadFor: (rowKey: string, targets: CommentTarget[]) => ReactNode;
  onPick: (rowKey: string, target: CommentTarget) => void;
}

const SIGN = { add: "+", del: "−", context: " " } as const;
const TINT = { add: "bg-additions/10", del: "bg-deletions/10", context: "" } as const;

const numberCell = "w-10 shrink-0 pr-2 text-right text-muted-foreground tabular-nums select-none";
const textCell = "min-w-0 flex-1 whitespace-pre-wrap wrap-anywhere select-text";
const commentBar = "before:absolute before:inset-y-0 before:left-0 before:w-0.5 before:bg-warning";

// Selecting text to copy it must not open a composer when the mouse comes up.
const selecting = () => (window.getSelection()?.toString() ?? "") !== "";

function CommentButton({ onClick }: { onClick: () => void }) {
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <button
          type="button"
          aria-label="Comment on this line"
          onClick={(e) => {
            e.stopPropagation();
            onClick();
          }}
          className="absolute top-0.5 left-0.5 z-10 flex size-4 items-center justify-center rounded-sm bg-primary text-primary-foreground opacity-0 outline-none group-hover/place:opacity-100 focus-visible:opacity-100 focus-visible:ring-2 focus-visible:ring-ring"
        >
          <PlusIcon className="size-3" />
        </button>
      </TooltipTrigger>
      <TooltipContent>Comment on this line</TooltipContent>
    </Tooltip>
  );
}

/** A line the user can comment on: a click (without a selection) or its "+" button opens the composer. */
function Place({
  target,
  onPick,
  className,
  children,
}: {
  target: CommentTarget | null;
  onPick?: (target: CommentTarget) => void;
  className?: string;
  children: ReactNode;
}) {
  if (!target || !onPick) return <div className={cn("relative flex", className)}>{children}</div>;
  return (
    <div
      className={cn("group/place relative flex cursor-pointer", className)}
      onClick={() => {
        if (!selecting()) onPick(target);
      }}
    >
      <CommentButton onClick={() => onPick(target)} />
      {children}
    </div>
  );
}

function LineText({ text }: { text: string }) {
  return <span className={textCell}>{text === "" ? " " : text}</span>;
}

function HunkHeader({ header }: { header: string }) {
  return <div className="bg-muted px-2 py-0.5 whitespace-pre-wrap wrap-anywhere text-info select-text">{header}</div>;
}

function UnifiedHunk({ hunk, hunkIndex, comments }: { hunk: DiffHunk; hunkIndex: number; comments?: DiffComments }) {
  return (
    <>
      <HunkHeader header={hunk.header} />
      {hunk.lines.map((line, i) => {
        const key = `${hunkIndex}:${i}`;
        const target = { anchor: anchorOf(line), lineText: line.text };
        const pick = comments && ((target: CommentTarget) => comments.onPick(key, target));
        return (
          <Fragment key={key}>
            <Place
              target={target}
              onPick={pick}
              className={cn(TINT[line.type], comments?.hasComments(target.anchor) && commentBar)}
            >
              <span className={numberCell}>{line.oldNo ?? ""}</span>
              <span className={numberCell}>{line.newNo ?? ""}</span>
              <span className="w-4 shrink-0 text-center text-muted-foreground select-none">{SIGN[line.type]}</span>
              <LineText text={line.text} />
            </Place>
            {comments?.threadFor(key, [target])}
          </Fragment>
        );
      })}
    </>
  );
}

function SplitHalf({
  line,
  number,
  target,
  onPick,
}: {
  line: DiffLine | null;
  number: number | null;
  target: CommentTarget | null;
  onPick?: (target: CommentTarget) => void;
}) {
  if (!line) return <div className="bg-muted/30" />;
  return (
    <Place target={target} onPick={onPick} className={cn("min-w-0", TINT[line.type])}>
      <span className={numberCell}>{number ?? ""}</span>
      <span className="w-4 shrink-0 text-center text-muted-foreground select-none">{SIGN[line.type]}</span>
      <LineText text={line.text} />
    </Place>
  );
}

function SplitHunk({ hunk, hunkIndex, comments }: { hunk: DiffHunk; hunkIndex: number; comments?: DiffComments }) {
  const rows = useMemo(() => pairSplitRows(hunk), [hunk]);
  return (
    <>
      <HunkHeader header={hunk.header} />
      {rows.map((row, i) => {
        const key = `${hunkIndex}:${i}`;
        // A context row stands on both sides but is commented on its right half only.
        const left = row.left?.type === "del" ? { anchor: anchorOf(row.left), lineText: row.left.text } : null;
        const right = row.right ? { anchor: anchorOf(row.right), lineText: row.right.text } : null;
        const targets = [left, right].filter((t): t is CommentTarget => t !== null);
        const pick = comments && ((target: CommentTarget) => comments.onPick(key, target));
        return (
          <Fragment key={key}>
            <div
              className={cn(
                "relative grid grid-cols-[minmax(0,1fr)_1px_minmax(0,1fr)]",
                comments && targets.some((t) => comments.hasComments(t.anchor)) && commentBar,
              )}
            >
              <SplitHalf line={row.left} number={row.left?.oldNo ?? null} target={left} onPick={pick} />
              <div className="bg-border" />
              <SplitHalf line={row.right} number={row.right?.newNo ?? null} target={right} onPick={pick} />
            </div>
            {comments?.threadFor(key, targets)}
          </Fragment>
        );
      })}
    </>
  );
}

export function DiffHunks({
  hunks,
  layout = "unified",
  comments,
  className,
}: {
  hunks: DiffHunk[];
  layout?: DiffLayout;
  comments?: DiffComments;
  className?: string;
}) {
  const Hunk = layout === "split" ? SplitHunk : UnifiedHunk;
  return (
    <div className={cn("font-mono text-[12px] leading-[1.5]", className)}>
      {hunks.map((hunk, i) => (
        <Hunk key={i} hunk={hunk} hunkIndex={i} comments={comments} />
      ))}
    </div>
  );
}

/** A diff text in the unified layout, without comments; the chat transcript draws edits with it. */
export function UnifiedDiff({ text, className }: { text: string; className?: string }) {
  const hunks = useMemo(() => parseUnifiedDiff(text), [text]);
  return <DiffHunks hunks={hunks} className={className} />;
}
