import { CloudIcon, FolderIcon, FolderPlusIcon, LinkIcon, MessagesSquareIcon, PlusIcon } from "lucide-react";

import type { ProjectView } from "@/core/types";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuLabel,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
} from "@/ui/dropdown-menu";

import { IconButton } from "./icon-button";
import { useMenuHandsFocusOn } from "./menu-hands-focus-on";

/** The + of the Sessions heading: a session in a project, a new project, or a quick chat. */
export function NewSessionMenu({
  projects,
  onStartSession,
  onAddProject,
  onStartQuickChat,
}: {
  projects: ProjectView[];
  onStartSession: (projectId: string) => void;
  onAddProject: () => void;
  onStartQuickChat: () => void;
}) {
  const { handOn, onCloseAutoFocus } = useMenuHandsFocusOn();
  return (
    <DropdownMenu>
      <DropdownMenuTrigger asChild>
        <IconButton label="New session" size="icon-xs">
          <PlusIcon />
        </IconButton>
      </DropdownMenuTrigger>
      <DropdownMenuContent align="end" className="min-w-60" onCloseAutoFocus={onCloseAutoFocus}>
        {projects.length > 0 && (
          <>
            <DropdownMenuLabel>Start session in</DropdownMenuLabel>
            {projects.map((p) => (
              <DropdownMenuItem key={p.id} onSelect={handOn(() => onStartSession(p.id))}>
                <FolderIcon />
                <span className="truncate">{p.name}</span>
              </DropdownMenuItem>
            ))}
            <DropdownMenuSeparator />
          </>
        )}
        <DropdownMenuLabel>Add project from</DropdownMenuLabel>
        <DropdownMenuItem onSelect={onAddProject}>
          <FolderPlusIcon />
          Local folder or repository…
        </DropdownMenuItem>
        <DropdownMenuItem disabled>
          <CloudIcon />
          GitHub repository…
        </DropdownMenuItem>
        <DropdownMenuItem disabled>
          <LinkIcon />
          Repository URL…
        </DropdownMenuItem>
        <DropdownMenuSeparator />
        <DropdownMenuLabel>Chat</DropdownMenuLabel>
        <DropdownMenuItem onSelect={handOn(onStartQuickChat)}>
          <MessagesSquareIcon />
          Quick chat
        </DropdownMenuItem>
      </DropdownMenuContent>
    </DropdownMenu>
  );
}
