// Home: the start screen. A first prompt becomes a session in one step; below
// it the pull requests waiting on the user's review.
import { useLists } from "@/stores/lists-store";
import { useNavigation } from "@/stores/navigation-store";
import { dragRegion } from "@/ui/drag-region";
import { Logo } from "@/ui/logo";

import { ExtendSection } from "./extend-section";
import { HomeComposer } from "./home-composer";
import { ReviewInbox } from "./review-inbox";

export function HomeView() {
  const { projects, startSession, startQuickChat, addProject, checkoutPr } = useLists();
  const { dispatch } = useNavigation();
  return (
    <div className="flex h-full flex-col">
      <div {...dragRegion} className="h-10 shrink-0" />
      <div className="min-h-0 flex-1 overflow-y-auto">
        <div className="mx-auto flex w-full max-w-[672px] flex-col px-6 pt-[10vh] pb-16">
          <Logo className="mx-auto mb-8 h-24 text-foreground" />
          <HomeComposer
            projects={projects}
            onStartSession={startSession}
            onStartQuickChat={startQuickChat}
            onAddProject={() => void addProject()}
          />
          <div className="mt-12">
            <ReviewInbox
              onCheckout={(projectId, number) => void checkoutPr(projectId, number)}
              onOpenAccounts={() => dispatch({ type: "openSettings", tab: "accounts" })}
            />
          </div>
          <div className="mt-10">
            <ExtendSection />
          </div>
        </div>
      </div>
    </div>
  );
}
