// The left column: navigation, every session grouped by project (quick chats
// first), the menus that start sessions and add projects, the GitHub account
// and the Settings button.
import {
  ArrowUpIcon,
  BotMessageSquareIcon,
  CalendarClockIcon,
  ChevronLeftIcon,
  ChevronRightIcon,
  EllipsisVerticalIcon,
  FolderIcon,
  HouseIcon,
  ListFilterIcon,
  ListTodoIcon,
  PanelLeftIcon,
  PlusIcon,
  SearchIcon,
  SettingsIcon,
  Trash2Icon,
} from "lucide-react";
import { useState, type ReactNode } from "react";
import { toast } from "sonner";

import { CoreApi } from "@/core/api";
import type { ProjectView, Workspace } from "@/core/types";
import { cn } from "@/lib/cn";
import { noticeText } from "@/lib/notice-text";
import { notifyFailure } from "@/lib/notify";
import { workspaceLabel } from "@/lib/workspace-label";
import { useLists } from "@/stores/lists-store";
import type { View } from "@/stores/navigation";
import { useNavigation } from "@/stores/navigation-store";
import { usePrefs } from "@/stores/prefs-store";
import { useUpdater } from "@/stores/updater-store";
import { dragRegion } from "@/ui/drag-region";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuSeparator,
  DropdownMenuSub,
  DropdownMenuSubContent,
  DropdownMenuSubTrigger,
  DropdownMenuTrigger,
} from "@/ui/dropdown-menu";
import { EmptyState } from "@/ui/empty-state";
import { FilterInput } from "@/ui/filter-input";
import { ScrollArea } from "@/ui/scroll-area";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/ui/tooltip";

import { AccountButton } from "./account-button";
import { IconButton } from "./icon-button";
import { useMenuHandsFocusOn } from "./menu-hands-focus-on";
import { NewSessionMenu } from "./new-session-menu";
import { RenameDialog } from "./rename-dialog";
import { filterSidebar, isGroupOpen, QUICK_CHATS_KEY, withGroupToggled } from "./session-filter";
import { SessionRow, type OpenTarget, type RowActions } from "./session-row";
import { SidebarGroup } from "./sidebar-group";

/** The dialogs and the column itself belong to the window around the sidebar. */
export interface SidebarProps {
  onCollapse: () => void;
  onNewFromBranch: (project: ProjectView) => void;
  onNewFromPr: (project: ProjectView) => void;
  onProjectSettings: (project: ProjectView) => void;
}

type NavId = "home" | "my-work" | "automations" | "search";

const NAV: { id: NavId; label: string; icon: ReactNode; soon?: true }[] = [
  { id: "home", label: "Home", icon: <HouseIcon /> },
  { id: "my-work", label: "My work", icon: <ListTodoIcon />, soon: true },
  { id: "automations", label: "Automations", icon: <CalendarClockIcon />, soon: true },
  { id: "search", label: "Search", icon: <SearchIcon /> },
];

const navItem =
  "flex h-8 w-full items-center gap-2 rounded-md px-2 text-sm text-sidebar-foreground outline-none hover:bg-sidebar-accent/50 focus-visible:ring-2 focus-visible:ring-sidebar-ring/50 [&_svg]:size-4 [&_svg]:text-muted-foreground";

function Navigation({ view, onNavigate }: { view: View; onNavigate: (view: View) => void }) {
  return (
    <ul className="flex flex-col gap-0.5 px-2">
      {NAV.map((item) => {
        if (item.soon)
          return (
            <li key={item.id}>
              <Tooltip>
                <TooltipTrigger asChild>
                  {/* aria-disabled rather than disabled, so the pointer's tooltip still says why; out
                      of the Tab order, where it would be a stop with nothing to do. */}
                  <button
                    type="button"
                    aria-disabled="true"
                    tabIndex={-1}
                    className={cn(navItem, "opacity-40 hover:bg-transparent")}
                  >
                    {item.icon}
                    {item.label}
                    <span className="sr-only">, coming soon</span>
                  </button>
                </TooltipTrigger>
                <TooltipContent side="right">Coming soon</TooltipContent>
              </Tooltip>
            </li>
          );
        const id = item.id as View;
        const active = view === id;
        return (
          <li key={item.id}>
            <button
              type="button"
              aria-current={active ? "page" : undefined}
              onClick={() => onNavigate(id)}
              className={cn(navItem, active && "bg-sidebar-accent text-sidebar-accent-foreground hover:bg-sidebar-accent")}
            >
              {item.icon}
              {item.label}
            </button>
          </li>
        );
      })}
    </ul>
  );
}

function ProjectMenu({
  project,
  onStartSession,
  onNewFromBranch,
  onNewFromPr,
  onProjectSettings,
  onRemove,
}: {
  project: ProjectView;
  onStartSession: () => void;
  onNewFromBranch: () => void;
  onNewFromPr: () => void;
  onProjectSettings: () => void;
  onRemove: () => void;
}) {
  const { handOn, onCloseAutoFocus } = useMenuHandsFocusOn();
  return (
    <DropdownMenu>
      <DropdownMenuTrigger asChild>
        <IconButton label={`Actions for ${project.name}`} tooltip="Project actions" size="icon-xs">
          <EllipsisVerticalIcon />
        </IconButton>
      </DropdownMenuTrigger>
      <DropdownMenuContent align="start" className="min-w-48" onCloseAutoFocus={onCloseAutoFocus}>
        <DropdownMenuSub>
          <DropdownMenuSubTrigger>
            <PlusIcon />
            New session
          </DropdownMenuSubTrigger>
          <DropdownMenuSubContent>
            <DropdownMenuItem onSelect={handOn(onStartSession)}>From base branch</DropdownMenuItem>
            <DropdownMenuItem onSelect={onNewFromBranch}>From branch…</DropdownMenuItem>
            <DropdownMenuItem onSelect={onNewFromPr}>From pull request…</DropdownMenuItem>
          </DropdownMenuSubContent>
        </DropdownMenuSub>
        <DropdownMenuItem onSelect={onProjectSettings}>
          <SettingsIcon />
          Project settings
        </DropdownMenuItem>
        <DropdownMenuSeparator />
        <DropdownMenuItem variant="destructive" onSelect={onRemove}>
          <Trash2Icon />
          Remove project
        </DropdownMenuItem>
      </DropdownMenuContent>
    </DropdownMenu>
  );
}

function SettingsButton({ onOpen }: { onOpen: () => void }) {
  const update = useUpdater().availableVersion !== null;
  const label = update ? "Update available · Settings" : "Settings";
  return (
    <IconButton
      label={label}
      tooltip={`${label} Ctrl+,`}
      aria-keyshortcuts="Control+,"
      className="relative shrink-0"
      onClick={onOpen}
    >
      <SettingsIcon />
      {update && (
        <span
          role="img"
          aria-label="Update available"
          className="absolute -top-0.5 -right-0.5 flex size-3 items-center justify-center rounded-full bg-info text-background"
        >
          <ArrowUpIcon className="size-2.5" strokeWidth={3} />
        </span>
      )}
    </IconButton>
  );
}

export function Sidebar(props: SidebarProps) {
  const { nav, dispatch } = useNavigation();
  const lists = useLists();
  const { projects, quickChats } = lists;
  const { view } = nav;
  const selectedId = view === "session" ? nav.selectedId : null;
  const onReload = () => void lists.reload().catch(() => {});
  const startSession = (projectId: string) => void lists.startSession(projectId);
  const startQuickChat = () => void lists.startQuickChat();
  const addProject = () => void lists.addProject();
  const openSettings = (tab: string) => dispatch({ type: "openSettings", tab });
  const { prefs, setPref } = usePrefs();
  // Read once: later changes come from this sidebar's own toggles.
  const [collapsed, setCollapsed] = useState<Record<string, true>>(() => prefs.collapsedProjects);
  const [filterOpen, setFilterOpen] = useState(false);
  const [filterText, setFilterText] = useState("");
  const [renaming, setRenaming] = useState<Workspace | null>(null);

  const groups = filterSidebar(projects, quickChats, filterText);

  const toggleGroup = (key: string) => {
    const next = withGroupToggled(collapsed, key);
    setCollapsed(next);
    setPref("collapsedProjects", next);
  };

  const toggleFilter = () => {
    if (filterOpen) setFilterText("");
    setFilterOpen(!filterOpen);
  };

  const removeWorkspace = async (workspace: Workspace) => {
    const label = workspaceLabel(workspace);
    try {
      await CoreApi.removeWorkspace(workspace.id, false);
    } catch (error) {
      // Typically git refusing a worktree with changes; forcing is the user's call.
      toast.error("Workspace has uncommitted changes", {
        description: noticeText(String(error)),
        action: {
          label: "Delete anyway",
          onClick: () => {
            void CoreApi.removeWorkspace(workspace.id, true).then(onReload, (forced) =>
              notifyFailure("Could not delete workspace", forced),
            );
          },
        },
      });
      return;
    }
    onReload();
    toast.success(`Deleted workspace ${label}`);
  };

  const rowActions: RowActions = {
    onSelect: (workspace) => dispatch({ type: "openSession", workspaceId: workspace.id }),
    onOpenIn: (workspace, target: OpenTarget) => {
      const app = target === "terminal" ? prefs.terminalApp : target === "editor" ? prefs.editorApp : null;
      void CoreApi.openExternal(workspace.path, app).catch((error) => notifyFailure("Could not open", error));
    },
    onRename: setRenaming,
    onDelete: (workspace) => {
      if (workspace.kind === "QuickChat") void lists.deleteQuickChat(workspace.id);
      else void removeWorkspace(workspace);
    },
  };

  const rows = (workspaces: Workspace[]) => (
    <ul className="flex flex-col gap-px">
      {workspaces.map((ws) => (
        <SessionRow key={ws.id} workspace={ws} selected={ws.id === selectedId} actions={rowActions} />
      ))}
    </ul>
  );

  const quickOpen = isGroupOpen(collapsed, QUICK_CHATS_KEY, groups.filtering);

  return (
    <nav
      aria-label="Sidebar"
      className="flex h-full w-[264px] flex-col border-r border-sidebar-border bg-sidebar text-sidebar-foreground"
    >
      <header {...dragRegion} className="flex h-11 shrink-0 items-center justify-end gap-0.5 pr-2 pl-20">
        <IconButton label="Toggle sidebar" tooltip="Toggle sidebar Ctrl+B" aria-keyshortcuts="Control+B" onClick={props.onCollapse}>
          <PanelLeftIcon />
        </IconButton>
        <IconButton label="Back" disabled className="opacity-40">
          <ChevronLeftIcon />
        </IconButton>
        <IconButton label="Forward" disabled className="opacity-40">
          <ChevronRightIcon />
        </IconButton>
      </header>

      <Navigation view={view} onNavigate={(next) => dispatch({ type: "navigate", view: next })} />

      <div className="mt-4 flex h-7 shrink-0 items-center gap-0.5 pr-2 pl-4">
        <h2 className="flex-1 text-xs font-medium text-muted-foreground">Sessions</h2>
        <IconButton
          label="Filter sessions"
          size="icon-xs"
          aria-pressed={filterOpen}
          className={cn(filterOpen && "text-foreground")}
          onClick={toggleFilter}
        >
          <ListFilterIcon />
        </IconButton>
        <NewSessionMenu
          projects={projects}
          onStartSession={startSession}
          onAddProject={addProject}
          onStartQuickChat={startQuickChat}
        />
      </div>
      {filterOpen && (
        <div className="shrink-0 px-3 pt-1 pb-1">
          <FilterInput
            size="sm"
            autoFocus
            aria-label="Filter sessions"
            placeholder="Filter…"
            value={filterText}
            onChange={(e) => setFilterText(e.target.value)}
          />
        </div>
      )}

      <ScrollArea className="min-h-0 flex-1 [&_[data-slot=scroll-area-viewport]>div]:block!">
        <div className="px-2 pb-2">
          <SidebarGroup
            label="Quick chats"
            icon={<BotMessageSquareIcon />}
            open={quickOpen}
            onToggle={() => toggleGroup(QUICK_CHATS_KEY)}
            actions={
              <IconButton label="New quick chat" size="icon-xs" onClick={startQuickChat}>
                <PlusIcon />
              </IconButton>
            }
          >
            {groups.quickChats.length > 0
              ? rows(groups.quickChats)
              : !groups.filtering && (
                  <button
                    type="button"
                    onClick={startQuickChat}
                    className="rounded-sm px-1.5 py-1 text-left text-xs text-muted-foreground underline-offset-4 outline-none hover:text-foreground hover:underline focus-visible:ring-2 focus-visible:ring-sidebar-ring/50"
                  >
                    Start a context-free chat…
                  </button>
                )}
          </SidebarGroup>

          {lists.state.kind === "loading" ? (
            <EmptyState dense>Loading projects…</EmptyState>
          ) : lists.state.kind === "failed" ? (
            <EmptyState dense className="text-destructive">
              {lists.state.error}
            </EmptyState>
          ) : projects.length === 0 ? (
            <EmptyState dense>No projects yet. Add a repository from the + menu.</EmptyState>
          ) : null}

          {groups.projects.map(({ project, workspaces }) => (
            <SidebarGroup
              key={project.id}
              label={project.name}
              icon={<FolderIcon />}
              open={isGroupOpen(collapsed, project.id, groups.filtering)}
              onToggle={() => toggleGroup(project.id)}
              actions={
                <>
                  <IconButton
                    label={`New session in ${project.name}`}
                    size="icon-xs"
                    onClick={() => startSession(project.id)}
                  >
                    <PlusIcon />
                  </IconButton>
                  <ProjectMenu
                    project={project}
                    onStartSession={() => startSession(project.id)}
                    onNewFromBranch={() => props.onNewFromBranch(project)}
                    onNewFromPr={() => props.onNewFromPr(project)}
                    onProjectSettings={() => props.onProjectSettings(project)}
                    onRemove={() => void CoreApi.removeProject(project.id).then(onReload, () => {})}
                  />
                </>
              }
            >
              {workspaces.length > 0 ? (
                rows(workspaces)
              ) : (
                <p className="px-1.5 py-1 text-xs text-muted-foreground">No sessions yet</p>
              )}
            </SidebarGroup>
          ))}
        </div>
      </ScrollArea>

      <footer className="flex h-12 shrink-0 items-center gap-1 border-t border-sidebar-border px-2">
        <AccountButton onOpenAccounts={() => openSettings("accounts")} />
        <SettingsButton onOpen={() => openSettings("general")} />
      </footer>

      {renaming && (
        <RenameDialog
          initial={workspaceLabel(renaming)}
          onRename={(name) => void lists.renameWorkspace(renaming.id, name).catch(() => {})}
          onClose={() => setRenaming(null)}
        />
      )}
    </nav>
  );
}
