// Home: where a session or a quick chat starts.
import { FolderPlusIcon, MessageSquarePlusIcon } from "lucide-react";

import { dragRegion } from "@/app/drag-region";
import type { ProjectView } from "@/core/types";
import { Button } from "@/ui/button";
import { EmptyState } from "@/ui/empty-state";
import { Logo } from "@/ui/logo";

export interface HomeViewProps {
  projects: ProjectView[];
  onStartSession: (projectId: string, base: string | null, initPrompt: string | null) => void;
  onStartQuickChat: (initPrompt: string | null) => void;
  onAddProject: () => void;
  onCheckoutPr: (projectId: string, prNumber: number) => void;
  onOpenAccounts: () => void;
}

export function HomeView({ projects, onStartSession, onStartQuickChat, onAddProject }: HomeViewProps) {
  return (
    <div className="flex h-full flex-col">
      <header {...dragRegion} className="h-12 shrink-0" />
      <div className="flex min-h-0 flex-1 flex-col items-center justify-center gap-6 p-6">
        <Logo className="h-16 w-auto text-muted-foreground" />
        {projects.length === 0 ? (
          <EmptyState icon={<FolderPlusIcon />}>
            Add a git repository to start a session.
          </EmptyState>
        ) : (
          <ul className="flex w-full max-w-md flex-col gap-2">
            {projects.map((p) => (
              <li key={p.id}>
                <Button variant="outline" className="w-full justify-start" onClick={() => onStartSession(p.id, null, null)}>
                  New session in {p.name}
                </Button>
              </li>
            ))}
          </ul>
        )}
        <div className="flex gap-2">
          <Button variant="secondary" onClick={onAddProject}>
            <FolderPlusIcon />
            Add project
          </Button>
          <Button variant="ghost" onClick={() => onStartQuickChat(null)}>
            <MessageSquarePlusIcon />
            Quick chat
          </Button>
        </div>
      </div>
    </div>
  );
}
