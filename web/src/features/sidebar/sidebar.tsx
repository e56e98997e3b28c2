// The left column: navigation, every session grouped by project, and the
// Settings button.
import { FolderPlusIcon, HomeIcon, MessageSquarePlusIcon, PanelLeftIcon, PlusIcon, SearchIcon, SettingsIcon } from "lucide-react";

import { dragRegion } from "@/app/drag-region";
import type { View } from "@/app/navigation";
import type { ProjectView, Workspace } from "@/core/types";
import { workspaceLabel } from "@/features/workspaces/workspace-label";
import { cn } from "@/lib/cn";
import { useWorkspaceStatus } from "@/stores/workspace-status-store";
import { Button } from "@/ui/button";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/ui/tooltip";

export interface SidebarProps {
  view: View;
  onNavigate: (view: View) => void;
  projects: ProjectView[];
  quickChats: Workspace[];
  selectedId: string | null;
  onSelect: (workspaceId: string) => void;
  onCollapse: () => void;
  onOpenSettings: (tab?: string) => void;
  onReload: () => void;
  onRename: (workspaceId: string, name: string) => Promise<void>;
  onStartSession: (projectId: string) => void;
  onStartQuickChat: () => void;
  onDeleteQuickChat: (workspaceId: string) => void;
  onAddProject: () => void;
}

function IconButton({
  label,
  tooltip = label,
  onClick,
  children,
}: {
  label: string;
  tooltip?: string;
  onClick: () => void;
  children: React.ReactNode;
}) {
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <Button variant="ghost" size="icon-sm" aria-label={label} onClick={onClick}>
          {children}
        </Button>
      </TooltipTrigger>
      <TooltipContent>{tooltip}</TooltipContent>
    </Tooltip>
  );
}

function SessionRow({ workspace, selected, onSelect }: { workspace: Workspace; selected: boolean; onSelect: () => void }) {
  const { diffStats } = useWorkspaceStatus();
  const stat = diffStats[workspace.id];
  return (
    <li>
      <button
        type="button"
        onClick={onSelect}
        aria-current={selected ? "page" : undefined}
        data-workspace={workspace.id}
        className={cn(
          "flex h-8 w-full items-center gap-2 rounded-md px-2 text-left text-sm text-sidebar-foreground outline-none hover:bg-sidebar-accent focus-visible:ring-2 focus-visible:ring-sidebar-ring/50",
          selected && "bg-sidebar-accent text-sidebar-accent-foreground",
        )}
      >
        <span className="min-w-0 flex-1 truncate">{workspaceLabel(workspace)}</span>
        {stat && (stat.insertions > 0 || stat.deletions > 0) && (
          <span className="shrink-0 font-mono text-xs" data-testid="diff-stat">
            <span className="text-additions">+{stat.insertions}</span>{" "}
            <span className="text-deletions">−{stat.deletions}</span>
          </span>
        )}
      </button>
    </li>
  );
}

function NavItem({ icon, label, active, onClick }: { icon: React.ReactNode; label: string; active: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      onClick={onClick}
      aria-current={active ? "page" : undefined}
      className={cn(
        "flex h-8 w-full items-center gap-2 rounded-md px-2 text-sm text-sidebar-foreground outline-none hover:bg-sidebar-accent focus-visible:ring-2 focus-visible:ring-sidebar-ring/50 [&_svg]:size-4",
        active && "bg-sidebar-accent text-sidebar-accent-foreground",
      )}
    >
      {icon}
      {label}
    </button>
  );
}

export function Sidebar(props: SidebarProps) {
  const { view, projects, quickChats, selectedId } = props;
  return (
    <nav aria-label="Sidebar" className="flex h-full w-[264px] flex-col border-r border-sidebar-border bg-sidebar text-sidebar-foreground">
      <header {...dragRegion} className="flex h-12 shrink-0 items-center justify-end px-2">
        <IconButton label="Toggle sidebar" tooltip="Toggle sidebar Ctrl+B" onClick={props.onCollapse}>
          <PanelLeftIcon />
        </IconButton>
      </header>
      <div className="flex flex-col gap-0.5 px-2">
        <NavItem icon={<HomeIcon />} label="Home" active={view === "home"} onClick={() => props.onNavigate("home")} />
        <NavItem icon={<SearchIcon />} label="Search" active={view === "search"} onClick={() => props.onNavigate("search")} />
      </div>
      <div className="mt-4 flex items-center justify-between px-4">
        <h2 className="text-xs font-medium text-muted-foreground">Sessions</h2>
        <div className="flex">
          <IconButton label="New quick chat" onClick={props.onStartQuickChat}>
            <MessageSquarePlusIcon />
          </IconButton>
          <IconButton label="Add project" onClick={props.onAddProject}>
            <FolderPlusIcon />
          </IconButton>
        </div>
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto px-2 pb-2">
        {quickChats.length > 0 && (
          <section aria-label="Quick chats" className="mt-2">
            <h3 className="px-2 py-1 text-xs text-muted-foreground">Quick chats</h3>
            <ul className="flex flex-col gap-0.5">
              {quickChats.map((ws) => (
                <SessionRow key={ws.id} workspace={ws} selected={ws.id === selectedId} onSelect={() => props.onSelect(ws.id)} />
              ))}
            </ul>
          </section>
        )}
        {projects.map((project) => (
          <section key={project.id} aria-label={project.name} className="mt-2">
            <div className="flex items-center justify-between">
              <h3 className="truncate px-2 py-1 text-xs text-muted-foreground">{project.name}</h3>
              <IconButton label={`New session in ${project.name}`} onClick={() => props.onStartSession(project.id)}>
                <PlusIcon />
              </IconButton>
            </div>
            <ul className="flex flex-col gap-0.5">
              {project.workspaces.map((ws) => (
                <SessionRow key={ws.id} workspace={ws} selected={ws.id === selectedId} onSelect={() => props.onSelect(ws.id)} />
              ))}
            </ul>
          </section>
        ))}
      </div>
      <footer className="flex h-12 shrink-0 items-center justify-end border-t border-sidebar-border px-2">
        <IconButton label="Settings" tooltip="Settings Ctrl+," onClick={() => props.onOpenSettings("general")}>
          <SettingsIcon />
        </IconButton>
      </footer>
    </nav>
  );
}
