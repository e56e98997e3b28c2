// The Changes tab: the workspace's changed files, narrowed by scope and filter.
import { CircleCheckIcon, CircleIcon, FileDiffIcon, TriangleAlertIcon } from "lucide-react";
import { memo, useCallback, useMemo, useRef, useState, type CSSProperties } from "react";

import type { FileChange, FileStatus } from "@/core/types";
import { cn } from "@/lib/cn";
import { useWorkspaceStatus } from "@/stores/workspace-status-store";
import { Button } from "@/ui/button";
import { EmptyState } from "@/ui/empty-state";
import { FilterInput } from "@/ui/filter-input";
import { LazyTooltip } from "@/ui/tooltip";

import { HiddenFilesButton, ScopeControl } from "./scope-control";
import { scopeFiles, type Scope } from "./scope";
import { WindowedList } from "./windowed-list";

/** Each status's letter, its colour, and the name a screen reader says for the letter. */
export const FILE_STATUS_LETTERS: Record<FileStatus, { letter: string; tone: string; name: string }> = {
  added: { letter: "A", tone: "text-additions", name: "Added" },
  untracked: { letter: "U", tone: "text-additions", name: "Untracked" },
  modified: { letter: "M", tone: "text-warning", name: "Modified" },
  deleted: { letter: "D", tone: "text-deletions", name: "Deleted" },
  renamed: { letter: "R", tone: "text-info", name: "Renamed" },
};

const statusOf = (status: string) => FILE_STATUS_LETTERS[status as FileStatus] ?? FILE_STATUS_LETTERS.modified;

export interface ChangesTabProps {
  changes: FileChange[];
  turnPaths: ReadonlySet<string>;
  scope: Scope;
  onScopeChange: (scope: Scope) => void;
  viewed: ReadonlySet<string>;
  onToggleViewed: (path: string) => void;
  onOpenFile: (path: string) => void;
  /** A file's row was pressed: its click, which opens it, is likely to follow. */
  onPressFile?: (path: string) => void;
}

/** A row's height (h-7). */
const ROW_PX = 28;

/**
 * One row. Its place among the rows changes with every keystroke of the filter, its content
 * seldom: the content is memoised apart, so that a new count redraws only the rows' shells. A row
 * is known by its file, so a keystroke that brings other files into the view builds their rows
 * afresh; their tooltips wait until the pointer or the keyboard reaches them (building two Radix
 * tooltips for each row in view was most of such a keystroke's time in WebKitGTK).
 */
const ChangeRow = memo(function ChangeRow({
  posinset,
  setsize,
  style,
  ...content
}: RowContentProps & {
  /** Its place among the rows, from 1, and their count. */
  posinset: number;
  setsize: number;
  style: CSSProperties;
}) {
  return (
    <li
      aria-posinset={posinset}
      aria-setsize={setsize}
      style={style}
      className={cn("flex h-7 items-center gap-2 px-3 text-xs hover:bg-muted/50", content.viewed && "opacity-60")}
    >
      <ChangeRowContent {...content} />
    </li>
  );
});

interface RowContentProps {
  change: FileChange;
  viewed: boolean;
  onToggleViewed: (path: string) => void;
  onOpenFile: (path: string) => void;
  onPressFile: (path: string) => void;
}

const ChangeRowContent = memo(function ChangeRowContent({ change, viewed, onToggleViewed, onOpenFile, onPressFile }: RowContentProps) {
  const { letter, tone, name } = statusOf(change.status);
  const cut = change.path.lastIndexOf("/") + 1;
  const toggleLabel = viewed ? "Mark not viewed" : "Mark viewed";
  return (
    <>
      <span role="img" aria-label={name} className={cn("w-3 shrink-0 font-mono font-semibold", tone)}>
        {letter}
      </span>
      <LazyTooltip delayDuration={400} content={change.path} className="max-w-md break-all">
        <button
          type="button"
          data-row-main=""
          onPointerDown={(e) => {
            if (e.button === 0) onPressFile(change.path);
          }}
          onClick={() => onOpenFile(change.path)}
          className="min-w-0 flex-1 truncate rounded-sm text-left outline-none focus-visible:ring-2 focus-visible:ring-ring/50"
        >
          <span className="text-muted-foreground">{change.path.slice(0, cut)}</span>
          {change.path.slice(cut)}
        </button>
      </LazyTooltip>
      <span className="shrink-0 font-mono tabular-nums">
        {change.insertions > 0 && <span className="text-additions">+{change.insertions}</span>}
        {change.insertions > 0 && change.deletions > 0 && " "}
        {change.deletions > 0 && <span className="text-deletions">−{change.deletions}</span>}
      </span>
      <LazyTooltip content={toggleLabel}>
        <Button variant="ghost" size="icon-xs" aria-label={toggleLabel} aria-pressed={viewed} onClick={() => onToggleViewed(change.path)}>
          {viewed ? <CircleCheckIcon className="text-additions" /> : <CircleIcon />}
        </Button>
      </LazyTooltip>
    </>
  );
});

export function ChangesTab({ changes, turnPaths, scope, onScopeChange, viewed, onToggleViewed, onOpenFile, onPressFile }: ChangesTabProps) {
  const [filter, setFilter] = useState("");
  const scoped = useMemo(() => scopeFiles(changes, scope, turnPaths), [changes, scope, turnPaths]);
  const needle = filter.toLowerCase();
  // The rows' handlers keep their identity while the panel redraws, so that unchanged rows skip their redraw.
  const handlers = useRef({ onToggleViewed, onOpenFile, onPressFile });
  handlers.current = { onToggleViewed, onOpenFile, onPressFile };
  const toggleViewed = useCallback((path: string) => handlers.current.onToggleViewed(path), []);
  const openFile = useCallback((path: string) => handlers.current.onOpenFile(path), []);
  const pressFile = useCallback((path: string) => handlers.current.onPressFile?.(path), []);
  const rows = needle === "" ? scoped.shown : scoped.shown.filter((c) => c.path.toLowerCase().includes(needle));

  // A folder deleted behind the core's back lists nothing, which is no sign of nothing to review.
  const { changesError } = useWorkspaceStatus();
  if (changesError !== null)
    return (
      <EmptyState icon={<TriangleAlertIcon className="text-destructive" />} className="h-full">
        <p className="font-mono text-xs break-all select-text">{changesError}</p>
      </EmptyState>
    );

  if (changes.length === 0)
    return (
      <EmptyState icon={<FileDiffIcon />} className="h-full">
        No changes yet
      </EmptyState>
    );

  return (
    <div className="flex h-full min-h-0 flex-col">
      <div className="flex shrink-0 items-center gap-2 px-3 py-2">
        <ScopeControl scope={scoped.scope} turnCount={turnPaths.size} total={changes.length} onScopeChange={onScopeChange} />
        <FilterInput
          size="sm"
          className="ml-auto w-40"
          aria-label="Filter changed files"
          placeholder="Filter…"
          value={filter}
          onChange={(e) => setFilter(e.target.value)}
        />
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto">
        {scoped.scope === "turn" && <HiddenFilesButton hidden={scoped.hidden} onShowAll={() => onScopeChange("all")} />}
        {rows.length === 0 ? (
          <EmptyState dense>No changed file matches “{filter}”.</EmptyState>
        ) : (
          <WindowedList
            label="Changed files"
            className="my-1"
            count={rows.length}
            rowPx={ROW_PX}
            row={(i, style) => {
              const c = rows[i]!;
              return (
                // Keyed by the file, so a focused row keeps its file when the list changes under it.
                <ChangeRow
                  key={c.path}
                  change={c}
                  viewed={viewed.has(c.path)}
                  onToggleViewed={toggleViewed}
                  onOpenFile={openFile}
                  onPressFile={pressFile}
                  posinset={i + 1}
                  setsize={rows.length}
                  style={style}
                />
              );
            }}
          />
        )}
      </div>
    </div>
  );
}
