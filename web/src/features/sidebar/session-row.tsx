import {
  CircleXIcon,
  CodeXmlIcon,
  EllipsisVerticalIcon,
  FolderOpenIcon,
  GitBranchIcon,
  LoaderCircleIcon,
  MessageCircleQuestionIcon,
  PencilIcon,
  TerminalIcon,
  Trash2Icon,
  TriangleAlertIcon,
} from "lucide-react";
import { useRef, useState, type ComponentType, type ReactNode } from "react";

import type { Workspace } from "@/core/types";
import { cn } from "@/lib/cn";
import { focusFallback } from "@/lib/focus-return";
import { useFocusWithin } from "@/lib/focus-within";
import { workspaceLabel } from "@/lib/workspace-label";
import { useWorkspaceStatus } from "@/stores/workspace-status-store";
import { Button } from "@/ui/button";
import { ContextMenu, ContextMenuContent, ContextMenuItem, ContextMenuSeparator, ContextMenuTrigger } from "@/ui/context-menu";
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuSeparator, DropdownMenuTrigger } from "@/ui/dropdown-menu";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/ui/tooltip";

import { PrBadge } from "./pr-badge";
import { sessionStatusOf, type SessionStatus, type StatusTone } from "./session-status";

export type OpenTarget = "terminal" | "file-manager" | "editor";

export interface RowActions {
  onSelect: (workspace: Workspace) => void;
  onOpenIn: (workspace: Workspace, target: OpenTarget) => void;
  onRename: (workspace: Workspace) => void;
  onDelete: (workspace: Workspace) => void;
}

const TONE: Record<StatusTone, string> = {
  primary: "text-primary",
  warning: "text-warning",
  muted: "text-muted-foreground",
  destructive: "text-destructive",
};

function StatusIcon({ status }: { status: SessionStatus }) {
  const label = status.iconLabel ?? undefined;
  const icon = (() => {
    switch (status.kind) {
      case "working":
        return <LoaderCircleIcon role="img" aria-label={label} className="size-3.5 animate-spin text-primary motion-reduce:animate-none" />;
      case "waiting":
        return <MessageCircleQuestionIcon role="img" aria-label={label} className="size-3.5 text-warning" />;
      case "attention":
        return <span role="img" aria-label={label} className="size-[7px] rounded-full bg-primary" />;
      case "autofix-paused":
        return <TriangleAlertIcon role="img" aria-label={label} className="size-3.5 text-warning" />;
      case "failed":
        return <CircleXIcon role="img" aria-label={label} className="size-3.5 text-destructive" />;
      case "idle":
        return <GitBranchIcon className="size-3.5 text-muted-foreground" />;
    }
  })();
  return <span className="flex size-4 shrink-0 items-center justify-center">{icon}</span>;
}

function deleteLabel(workspace: Workspace): string {
  if (workspace.kind === "QuickChat") return "Delete quick chat";
  if (workspace.kind === "Base") return "Delete base workspace";
  return "Delete session";
}

type MenuItem = ComponentType<{
  onSelect?: (event: Event) => void;
  variant?: "default" | "destructive";
  children?: ReactNode;
}>;

/** One list of actions for the row's ⋮ menu and its right-click menu. */
function RowMenuItems({
  Item,
  Separator,
  workspace,
  actions,
}: {
  Item: MenuItem;
  Separator: ComponentType;
  workspace: Workspace;
  actions: RowActions;
}) {
  return (
    <>
      <Item onSelect={() => actions.onOpenIn(workspace, "terminal")}>
        <TerminalIcon />
        Open in terminal
      </Item>
      <Item onSelect={() => actions.onOpenIn(workspace, "file-manager")}>
        <FolderOpenIcon />
        Open in file manager
      </Item>
      <Item onSelect={() => actions.onOpenIn(workspace, "editor")}>
        <CodeXmlIcon />
        Open in IDE
      </Item>
      <Separator />
      <Item onSelect={() => actions.onRename(workspace)}>
        <PencilIcon />
        Rename
      </Item>
      <Item variant="destructive" onSelect={() => actions.onDelete(workspace)}>
        <Trash2Icon />
        {deleteLabel(workspace)}
      </Item>
    </>
  );
}

/**
 * Between two parts of a row's name, heard but not seen: read from the row's text alone, a screen
 * reader ran them together ("hello-from-the-scripted-modelHello from the scripted model.").
 */
function Pause() {
  return <span className="sr-only">, </span>;
}

/** One session in the sidebar, with the workspace's live state from the status store. */
export function SessionRow({
  workspace,
  selected,
  actions,
}: {
  workspace: Workspace;
  selected: boolean;
  actions: RowActions;
}) {
  const { diffStats, sessionByWorkspace, prByWorkspace, branchByWorkspace, gitErrors } = useWorkspaceStatus();
  const [menuOpen, setMenuOpen] = useState(false);
  const [focusWithin, focusHandlers] = useFocusWithin();
  const stat = diffStats[workspace.id];
  const pr = prByWorkspace[workspace.id];
  const status = sessionStatusOf(sessionByWorkspace[workspace.id], pr?.phase);

  const isQuickChat = workspace.kind === "QuickChat";
  const primary = branchByWorkspace[workspace.id] ?? workspace.branch ?? workspaceLabel(workspace);
  const named = !isQuickChat && !!workspace.name;
  const badge = pr?.status ?? null;
  // A folder deleted behind the core's back: said in place of the name, which the tooltip keeps.
  const folderError = gitErrors[workspace.id] ?? null;
  const showName = named && !(badge && status.label) && folderError === null;
  const hasSecondLine = badge !== null || status.label !== null || showName || folderError !== null;
  const tooltip = named ? `${primary} — ${workspace.name}` : primary;

  // Rename opens a dialog: only once the menu has closed, or the menu would hand the focus back
  // to its trigger, away from the dialog's field.
  const renameOnClose = useRef(false);
  const menuActions: RowActions = {
    ...actions,
    onRename: () => {
      renameOnClose.current = true;
    },
  };
  const onCloseAutoFocus = (event: Event) => {
    if (!renameOnClose.current) return;
    renameOnClose.current = false;
    event.preventDefault();
    actions.onRename(workspace);
  };

  return (
    <li className="group/row relative" {...focusHandlers}>
      <ContextMenu>
        {/* Beside the sidebar, where it covers none of the row's controls. */}
        <Tooltip>
          <TooltipTrigger asChild>
            <ContextMenuTrigger asChild>
              <button
                type="button"
                onClick={() => actions.onSelect(workspace)}
                aria-current={selected ? "page" : undefined}
                // Where the focus goes when another control of the sidebar goes away under it.
                {...focusFallback(selected)}
                className={cn(
                  "flex w-full flex-col gap-0.5 rounded-md px-1.5 py-1 text-left text-sidebar-foreground outline-none hover:bg-sidebar-accent/50 focus-visible:ring-2 focus-visible:ring-sidebar-ring/50",
                  selected && "bg-sidebar-accent text-sidebar-accent-foreground hover:bg-sidebar-accent",
                )}
              >
                <span
                  className={cn(
                    "flex h-5 w-full min-w-0 items-center gap-1.5 group-hover/row:pr-6",
                    (menuOpen || focusWithin) && "pr-6",
                  )}
                >
                  <StatusIcon status={status} />
                  {status.iconLabel && <Pause />}
                  <span className="min-w-0 flex-1 truncate font-mono text-xs">{primary}</span>
                  {stat && stat.files !== 0 && <Pause />}
                  {stat && stat.files !== 0 && (
                    <span data-testid="diff-stat" className="shrink-0 font-mono text-[10px]">
                      <span className="text-additions">+{stat.insertions}</span>{" "}
                      <span className="text-deletions">−{stat.deletions}</span>
                    </span>
                  )}
                </span>
                {hasSecondLine && (
                  <span className="flex w-full min-w-0 items-center gap-1.5 pl-[22px] text-[11px]">
                    {badge && <Pause />}
                    {badge && <PrBadge status={badge} />}
                    {status.label && status.tone && <Pause />}
                    {status.label && status.tone && (
                      <span className={cn("shrink-0", TONE[status.tone])}>{status.label}</span>
                    )}
                    {showName && <Pause />}
                    {showName && <span className="min-w-0 truncate text-muted-foreground">{workspace.name}</span>}
                    {folderError && <Pause />}
                    {folderError && <span className="min-w-0 truncate text-destructive">{folderError}</span>}
                  </span>
                )}
              </button>
            </ContextMenuTrigger>
          </TooltipTrigger>
          <TooltipContent side="right" className="max-w-md break-all">
            {folderError ? `${tooltip} · ${folderError}` : tooltip}
          </TooltipContent>
        </Tooltip>
        <ContextMenuContent className="min-w-48" onCloseAutoFocus={onCloseAutoFocus}>
          <RowMenuItems Item={ContextMenuItem} Separator={ContextMenuSeparator} workspace={workspace} actions={menuActions} />
        </ContextMenuContent>
      </ContextMenu>
      <DropdownMenu open={menuOpen} onOpenChange={setMenuOpen}>
        <DropdownMenuTrigger asChild>
          <Button
            variant="ghost"
            size="icon-xs"
            aria-label="Session actions"
            className={cn(
              "absolute top-0.5 right-0.5 text-muted-foreground opacity-0 group-hover/row:opacity-100",
              (menuOpen || focusWithin) && "opacity-100",
            )}
          >
            <EllipsisVerticalIcon />
          </Button>
        </DropdownMenuTrigger>
        <DropdownMenuContent align="end" className="min-w-48" onCloseAutoFocus={onCloseAutoFocus}>
          <RowMenuItems Item={DropdownMenuItem} Separator={DropdownMenuSeparator} workspace={workspace} actions={menuActions} />
        </DropdownMenuContent>
      </DropdownMenu>
    </li>
  );
}
