// Home: the start screen. A first prompt becomes a session in one step; below
// it the pull requests waiting on the user's review.
import type { ProjectView } from "@/core/types";
import { dragRegion } from "@/ui/drag-region";
import { Logo } from "@/ui/logo";

import { ExtendSection } from "./extend-section";
import { HomeComposer } from "./home-composer";
import { ReviewInbox } from "./review-inbox";

export interface HomeViewProps {
  projects: ProjectView[];
  /** Resolves true once the new session is open, false when it could not be started. */
  onStartSession: (projectId: string, base: string | null, initPrompt: string | null) => Promise<boolean>;
  onStartQuickChat: (initPrompt: string | null) => Promise<boolean>;
  onAddProject: () => void;
  onCheckoutPr: (projectId: string, prNumber: number) => void;
  onOpenAccounts: () => void;
}

export function HomeView({ projects, onStartSession, onStartQuickChat, onAddProject, onCheckoutPr, onOpenAccounts }: HomeViewProps) {
  return (
    <div className="flex h-full flex-col">
      <div {...dragRegion} className="h-10 shrink-0" />
      <div className="min-h-0 flex-1 overflow-y-auto">
        <div className="mx-auto flex w-full max-w-[672px] flex-col px-6 pt-[10vh] pb-16">
          <Logo className="mx-auto mb-8 h-24 text-foreground" />
          <HomeComposer
            projects={projects}
            onStartSession={onStartSession}
            onStartQuickChat={onStartQuickChat}
            onAddProject={onAddProject}
          />
          <div className="mt-12">
            <ReviewInbox onCheckout={onCheckoutPr} onOpenAccounts={onOpenAccounts} />
          </div>
          <div className="mt-10">
            <ExtendSection />
          </div>
        </div>
      </div>
    </div>
  );
}
