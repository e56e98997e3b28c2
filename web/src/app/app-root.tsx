// The root view: the environment gate, the stores of the navigation and of the
// lists, the two columns, and the dialogs' slots. Screens read the lists and the
// navigation from their stores and change them there; the dialogs open here.
import { PanelLeftIcon } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";

import { CoreApi } from "@/core/api";
import type { ProjectView } from "@/core/types";
import { CheckoutPrDialog } from "@/features/dialogs/checkout-pr-dialog";
import { NewWorkspaceDialog } from "@/features/dialogs/new-workspace-dialog";
import { HomeView } from "@/features/home/home-view";
import { WelcomeScreen } from "@/features/home/welcome-screen";
import { SearchView } from "@/features/search/search-view";
import { ProjectSettingsDialog } from "@/features/settings/project-settings-dialog";
import { SettingsDialog } from "@/features/settings/settings-dialog";
import { Sidebar } from "@/features/sidebar/sidebar";
import { cn } from "@/lib/cn";
import { focusFirstControl, focusRegion } from "@/lib/focus-return";
import { GithubStore } from "@/stores/github-store";
import { ListsStore, useLists, type Lists } from "@/stores/lists-store";
import { activeWorkspaceOf, routeOf } from "@/stores/navigation";
import { NavigationStore, useNavigation } from "@/stores/navigation-store";
import { WorkspaceStatusStore } from "@/stores/workspace-status-store";
import { Button } from "@/ui/button";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/ui/tooltip";

import { ConnectionNotice } from "./connection-notice";
import { useEnvironmentGate } from "./environment-gate";
import { SessionView } from "./session-view";
import { useGlobalShortcuts } from "./shortcuts";
import { useStartupNotices } from "./startup-notices";
import { useUnsavedNotices } from "./unsaved-notices";

/** The selected workspace among every project's workspaces, then the quick chats. */
function findWorkspace(lists: Lists, id: string | null) {
  if (id === null) return null;
  for (const project of lists.projects) {
    const workspace = project.workspaces.find((w) => w.id === id);
    if (workspace) return { workspace, project };
  }
  const quick = lists.quickChats.find((w) => w.id === id);
  return quick ? { workspace: quick, project: null } : null;
}

function usePageViews(route: string) {
  useEffect(() => {
    void CoreApi.telemetryPageview(route).catch(() => {});
  }, [route]);
}

function useNoSystemContextMenu() {
  useEffect(() => {
    const suppress = (event: MouseEvent) => event.preventDefault();
    window.addEventListener("contextmenu", suppress);
    return () => window.removeEventListener("contextmenu", suppress);
  }, []);
}

export function AppRoot() {
  const environment = useEnvironmentGate();
  return (
    <NavigationStore>
      <ListsStore active={environment.gate.kind === "ready"}>
        <AppShell environment={environment} />
      </ListsStore>
    </NavigationStore>
  );
}

function AppShell({ environment }: { environment: ReturnType<typeof useEnvironmentGate> }) {
  const { nav, dispatch } = useNavigation();
  const lists = useLists();
  const { gate, rechecking, unreachable, recheck } = environment;
  useStartupNotices(gate.kind === "loading" ? null : gate.report);
  const [collapsed, setCollapsed] = useState(false);
  const sidebarColumn = useRef<HTMLDivElement>(null);
  // "Show sidebar" goes away as it is pressed; the focus moves on into the column it showed.
  const focusSidebarOnShow = useRef(false);
  useEffect(() => {
    if (collapsed || !focusSidebarOnShow.current) return;
    focusSidebarOnShow.current = false;
    focusFirstControl(sidebarColumn.current);
  }, [collapsed]);
  // The project each dialog is open for; null while it is closed.
  const [newWorkspaceFor, setNewWorkspaceFor] = useState<ProjectView | null>(null);
  const [checkoutFor, setCheckoutFor] = useState<ProjectView | null>(null);
  const [projectSettingsFor, setProjectSettingsFor] = useState<ProjectView | null>(null);

  const openSettings = useCallback((tab?: string) => dispatch({ type: "openSettings", tab }), [dispatch]);

  useGlobalShortcuts({
    toggleSidebar: () => setCollapsed((c) => !c),
    openSettings: () => openSettings("general"),
    openDevtools: () => void CoreApi.openDevtools().catch(() => {}),
    addProject: () => void lists.addProject(),
  });
  useNoSystemContextMenu();
  usePageViews(routeOf(nav));
  const { projects, quickChats } = lists;
  const allWorkspaces = useMemo(() => [...projects.flatMap((p) => p.workspaces), ...quickChats], [projects, quickChats]);
  useUnsavedNotices(allWorkspaces);

  const selected = useMemo(() => findWorkspace({ projects, quickChats }, nav.selectedId), [projects, quickChats, nav.selectedId]);

  // The project-scope OpenCode configuration lives in a workspace's folder: the one on screen
  // (whichever project it belongs to), else the project's first.
  const projectSettingsWorkspaceId =
    projectSettingsFor === null ? "" : (selected?.workspace.id ?? projectSettingsFor.workspaces[0]?.id ?? "");

  if (gate.kind === "loading") {
    return (
      <div className="flex h-full flex-col items-center justify-center gap-2 text-sm text-muted-foreground">
        <p>Checking environment…</p>
        {unreachable && <p className="max-w-md text-center text-destructive">{unreachable}</p>}
      </div>
    );
  }
  if (gate.kind === "blocked") {
    return <WelcomeScreen report={gate.report} rechecking={rechecking} onRecheck={() => void recheck()} />;
  }

  const showSession = nav.view === "session" && selected !== null;
  return (
    <GithubStore>
      <WorkspaceStatusStore activeWorkspaceId={activeWorkspaceOf(nav)}>
        <ConnectionNotice />
        <div className="flex h-full w-full bg-background text-foreground">
          <div
            ref={sidebarColumn}
            {...focusRegion}
            className={cn(
              "h-full shrink-0 overflow-hidden transition-[width,opacity] duration-500 ease-out motion-reduce:transition-none",
              collapsed ? "w-0 opacity-0" : "w-[264px] opacity-100",
            )}
            aria-hidden={collapsed || undefined}
            inert={collapsed || undefined}
          >
            <Sidebar
              onCollapse={() => setCollapsed((c) => !c)}
              onNewFromBranch={setNewWorkspaceFor}
              onNewFromPr={setCheckoutFor}
              onProjectSettings={setProjectSettingsFor}
            />
          </div>
          {collapsed && (
            <Tooltip>
              <TooltipTrigger asChild>
                <Button
                  variant="ghost"
                  size="icon-sm"
                  aria-label="Show sidebar"
                  className="fixed top-2 left-20 z-20 transition-[opacity,scale] delay-200 duration-200 starting:scale-90 starting:opacity-0 motion-reduce:transition-none"
                  onClick={() => {
                    focusSidebarOnShow.current = true;
                    setCollapsed(false);
                  }}
                >
                  <PanelLeftIcon />
                </Button>
              </TooltipTrigger>
              <TooltipContent>Show sidebar Ctrl+B</TooltipContent>
            </Tooltip>
          )}
          {/* Takes the focus when what held it went away and the screen marks no closer place for it (Home). */}
          <main {...focusRegion} tabIndex={-1} className="relative h-full min-w-0 flex-1 overflow-hidden outline-none">
            {showSession ? (
              <SessionView
                key={selected.workspace.id}
                workspace={selected.workspace}
                project={selected.project}
                sidebarCollapsed={collapsed}
                onManageModels={() => openSettings("models")}
              />
            ) : nav.view === "search" ? (
              <SearchView />
            ) : (
              <HomeView />
            )}
          </main>
        </div>
        <SettingsDialog
          open={nav.settingsTab !== null}
          tab={nav.settingsTab ?? "general"}
          onOpenChange={(open) => dispatch(open ? { type: "openSettings" } : { type: "closeSettings" })}
          onTabChange={(tab) => dispatch({ type: "settingsTabChanged", tab })}
          onOpenProjectSettings={(project) => {
            dispatch({ type: "closeSettings" });
            setProjectSettingsFor(project);
          }}
        />
        {newWorkspaceFor && (
          <NewWorkspaceDialog
            key={newWorkspaceFor.id}
            project={newWorkspaceFor}
            onCreated={lists.openCreated}
            onClose={() => setNewWorkspaceFor(null)}
          />
        )}
        {checkoutFor && (
          <CheckoutPrDialog
            key={checkoutFor.id}
            project={checkoutFor}
            onCreated={lists.openCreated}
            onClose={() => setCheckoutFor(null)}
          />
        )}
        {projectSettingsFor && (
          <ProjectSettingsDialog
            key={projectSettingsFor.id}
            project={projectSettingsFor}
            workspaceId={projectSettingsWorkspaceId}
            onUpdated={(updated) => {
              lists.updateProject(updated);
              setProjectSettingsFor((p) => {
                if (p === null || p.id !== updated.id) return p;
                const listed = projects.find((x) => x.id === updated.id);
                return { ...updated, workspaces: listed?.workspaces ?? p.workspaces };
              });
            }}
            onRestarted={lists.engineRestarted}
            onClose={() => setProjectSettingsFor(null)}
          />
        )}
      </WorkspaceStatusStore>
    </GithubStore>
  );
}
