// The changes panel's content: the tab bar with its three tabs, and the diff
// view and file viewer it opens. Everything here is per workspace visit and is
// never written anywhere; it must stay mounted while the panel is closed, so
// the view stays as it was when the panel opens again.
import { ArrowLeftIcon, Maximize2Icon, Minimize2Icon } from "lucide-react";
import { Tabs } from "radix-ui";
import { useCallback, useMemo, useState, type ReactNode } from "react";

import type { FileChange, ProjectView, Workspace } from "@/core/types";
import { notifyFailure } from "@/lib/notify";
import { useWorkspaceStatus } from "@/stores/workspace-status-store";
import { Button } from "@/ui/button";
import { formatReviewMessage, type ReviewComment } from "@/ui/diff/review-message";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/ui/tooltip";

import { ChangesTab } from "./changes-tab";
import { ConfigTab } from "./config-tab";
import { DiffReview } from "./diff-review";
import { askDiffEarly } from "./diff-texts";
import type { NewComment } from "./file-diff-card";
import { FilesTab } from "./files-tab";
import { FileViewer } from "./file-viewer";
import { useDraftBook } from "./review-drafts";
import { lastTurnPaths, type Scope } from "./scope";

export interface LastTurn {
  files: string[];
}

export interface ChangesPanelHostProps {
  workspace: Workspace;
  project: ProjectView | null;
  /** The newest assistant entry's edited files; null without one. */
  lastTurn: LastTurn | null;
  /** Changes whenever the newest turn advances; the diff review reloads on it. */
  diffNonce: string;
  busy: boolean;
  focusMode: boolean;
  onToggleFocus: () => void;
  /** A fresh agent session ("Restart engine"). */
  onRestartEngine: () => void;
  /**
   * Sends the review comments as one chat message. When it returns the send's
   * promise, the comments stay until it succeeds and a refusal is shown.
   */
  onSendReview: (display: string, sent: string) => void | Promise<unknown>;
}

type PanelView = { kind: "list" } | { kind: "diff"; file: string } | { kind: "file"; file: string };
type Tab = "changes" | "files" | "config";

const NO_CHANGES: FileChange[] = [];

function FocusButton({ focusMode, onToggle }: { focusMode: boolean; onToggle: () => void }) {
  const label = focusMode ? "Exit focus mode (Esc)" : "Focus mode";
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <Button variant="ghost" size="icon-xs" aria-label={label} onClick={onToggle}>
          {focusMode ? <Minimize2Icon /> : <Maximize2Icon />}
        </Button>
      </TooltipTrigger>
      <TooltipContent>{label}</TooltipContent>
    </Tooltip>
  );
}

function ViewBar({ title, onBack, actions }: { title: ReactNode; onBack: () => void; actions: ReactNode }) {
  return (
    <div className="flex h-9 shrink-0 items-center gap-1.5 border-b px-2">
      <Tooltip>
        <TooltipTrigger asChild>
          <Button variant="ghost" size="icon-xs" aria-label="Back" onClick={onBack}>
            <ArrowLeftIcon />
          </Button>
        </TooltipTrigger>
        <TooltipContent>Back</TooltipContent>
      </Tooltip>
      <div className="min-w-0 flex-1 text-sm font-medium">{title}</div>
      {actions}
    </div>
  );
}

const tabClass =
  "relative h-full px-2 text-sm text-muted-foreground outline-none transition-colors hover:text-foreground focus-visible:ring-2 focus-visible:ring-ring/50 focus-visible:ring-inset data-[state=active]:font-medium data-[state=active]:text-foreground data-[state=active]:after:absolute data-[state=active]:after:inset-x-2 data-[state=active]:after:bottom-0 data-[state=active]:after:h-0.5 data-[state=active]:after:bg-primary";

function Panel({
  workspace,
  lastTurn,
  diffNonce,
  busy,
  focusMode,
  onToggleFocus,
  onRestartEngine,
  onSendReview,
}: ChangesPanelHostProps) {
  const { changes: storeChanges, refreshChanges } = useWorkspaceStatus();
  const changes = storeChanges ?? NO_CHANGES;
  const [view, setView] = useState<PanelView>({ kind: "list" });
  const [tab, setTab] = useState<Tab>("changes");
  const [viewed, setViewed] = useState<ReadonlySet<string>>(new Set());
  const [comments, setComments] = useState<ReviewComment[]>([]);
  const [scope, setScope] = useState<Scope>("turn");
  const [sending, setSending] = useState(false);
  // Kept beside the comments, so a box being written outlives its card and the diff view.
  const { drafts, written } = useDraftBook();

  const turnPaths = useMemo(() => lastTurnPaths(changes, lastTurn), [changes, lastTurn]);

  const toggleViewed = useCallback(
    (path: string) =>
      setViewed((s) => {
        const next = new Set(s);
        if (!next.delete(path)) next.add(path);
        return next;
      }),
    [],
  );
  const addComment = useCallback(
    (c: NewComment) => setComments((list) => [...list, { ...c, id: crypto.randomUUID() }]),
    [],
  );
  const removeComment = useCallback((id: string) => setComments((list) => list.filter((c) => c.id !== id)), []);

  async function sendComments() {
    if (comments.length === 0 || sending) return;
    const batch = comments;
    const { display, sent } = formatReviewMessage(batch);
    setSending(true);
    try {
      await onSendReview(display, sent);
      // Comments written while the message was on its way stay for the next review.
      const gone = new Set(batch.map((c) => c.id));
      setComments((list) => list.filter((c) => !gone.has(c.id)));
    } catch (error) {
      notifyFailure("Could not send review", error);
    } finally {
      setSending(false);
    }
  }

  const back = () => {
    setView({ kind: "list" });
    setTab("changes");
  };
  const focus = <FocusButton focusMode={focusMode} onToggle={onToggleFocus} />;

  if (view.kind === "diff")
    return (
      <div className="flex h-full min-h-0 flex-col">
        <ViewBar title="Change details" onBack={back} actions={focus} />
        <div className="min-h-0 flex-1">
          <DiffReview
            workspaceId={workspace.id}
            changes={changes}
            focusedFile={view.file}
            viewed={viewed}
            onToggleViewed={toggleViewed}
            onMarkAllViewed={(paths) => setViewed(new Set(paths))}
            turnPaths={turnPaths}
            scope={scope}
            onScopeChange={setScope}
            diffNonce={diffNonce}
            comments={comments}
            onAddComment={addComment}
            onRemoveComment={removeComment}
            onClearComments={() => setComments([])}
            onSendComments={() => void sendComments()}
            busy={busy}
            sending={sending}
            onDiscarded={refreshChanges}
            drafts={drafts}
            written={written}
          />
        </div>
      </div>
    );

  if (view.kind === "file")
    return (
      <div className="flex h-full min-h-0 flex-col">
        <ViewBar
          title={
            <Tooltip delayDuration={400}>
              <TooltipTrigger asChild>
                <h2 className="truncate font-mono text-xs">{view.file}</h2>
              </TooltipTrigger>
              <TooltipContent className="max-w-md break-all">{view.file}</TooltipContent>
            </Tooltip>
          }
          onBack={back}
          actions={focus}
        />
        <div className="min-h-0 flex-1">
          <FileViewer workspaceId={workspace.id} file={view.file} />
        </div>
      </div>
    );

  return (
    <Tabs.Root value={tab} onValueChange={(v) => setTab(v as Tab)} className="flex h-full min-h-0 flex-col">
      <div className="flex h-9 shrink-0 items-center border-b pr-2 pl-1">
        <Tabs.List aria-label="Changes panel" className="flex h-full items-stretch">
          <Tabs.Trigger value="changes" className={tabClass}>
            Changes
          </Tabs.Trigger>
          <Tabs.Trigger value="files" className={tabClass}>
            Files
          </Tabs.Trigger>
          <Tabs.Trigger value="config" className={tabClass}>
            Config
          </Tabs.Trigger>
        </Tabs.List>
        <div className="ml-auto">{focus}</div>
      </div>
      <Tabs.Content value="changes" className="min-h-0 flex-1 outline-none">
        <ChangesTab
          changes={changes}
          turnPaths={turnPaths}
          scope={scope}
          onScopeChange={setScope}
          viewed={viewed}
          onToggleViewed={toggleViewed}
          // The diff is asked for at the press, a good part of a click before the view opens; a
          // click from the keyboard asks at once.
          onPressFile={(file) => askDiffEarly(workspace.id, file)}
          onOpenFile={(file) => {
            askDiffEarly(workspace.id, file);
            setView({ kind: "diff", file });
          }}
        />
      </Tabs.Content>
      <Tabs.Content value="files" className="min-h-0 flex-1 outline-none">
        <FilesTab workspace={workspace} onViewFile={(file) => setView({ kind: "file", file })} />
      </Tabs.Content>
      <Tabs.Content value="config" className="min-h-0 flex-1 outline-none">
        <ConfigTab workspaceId={workspace.id} onRestart={onRestartEngine} />
      </Tabs.Content>
    </Tabs.Root>
  );
}

/** The content of the changes panel: its tabs, and the diff and file views it opens. */
export function ChangesPanelHost(props: ChangesPanelHostProps) {
  // Another workspace starts every piece of panel state afresh.
  return <Panel key={props.workspace.id} {...props} />;
}
