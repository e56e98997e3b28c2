// The root view: the environment gate, the lists of projects and quick chats,
// the navigation state, the dialogs' slots and every action that changes the
// lists. Screens report back through the actions handed to them here.
import { PanelLeftIcon } from "lucide-react";
import { useCallback, useEffect, useMemo, useReducer, useRef, useState } from "react";

import { CoreApi } from "@/core/api";
import { CoreConnection } from "@/core/events";
import type { ProjectView, Workspace } from "@/core/types";
import { CheckoutPrDialog } from "@/features/dialogs/checkout-pr-dialog";
import { NewWorkspaceDialog } from "@/features/dialogs/new-workspace-dialog";
import { HomeView } from "@/features/home/home-view";
import { WelcomeScreen } from "@/features/home/welcome-screen";
import { SearchView } from "@/features/search/search-view";
import { SessionView } from "@/features/session/session-view";
import { ProjectSettingsDialog } from "@/features/settings/project-settings-dialog";
import { SettingsDialog } from "@/features/settings/settings-dialog";
import { Sidebar, type ListsState } from "@/features/sidebar/sidebar";
import { cn } from "@/lib/cn";
import { focusFirstControl, focusRegion } from "@/lib/focus-return";
import { newestWins } from "@/lib/newest-wins";
import { notifyFailure } from "@/lib/notify";
import { useSingleFlight } from "@/lib/single-flight";
import { GithubStore } from "@/stores/github-store";
import { WorkspaceStatusStore } from "@/stores/workspace-status-store";
import { Button } from "@/ui/button";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/ui/tooltip";

import { ConnectionNotice } from "./connection-notice";
import { useEnvironmentGate } from "./environment-gate";
import { INITIAL_NAVIGATION, activeWorkspaceOf, navigationReducer, routeOf, type View } from "./navigation";
import { useGlobalShortcuts } from "./shortcuts";
import { useStartupNotices } from "./startup-notices";
import { useUnsavedNotices } from "./unsaved-notices";

export interface Lists {
  projects: ProjectView[];
  quickChats: Workspace[];
}

async function loadLists(): Promise<Lists> {
  const [projects, workspaces] = await Promise.all([CoreApi.listProjects(), CoreApi.listWorkspaces()]);
  return { projects, quickChats: workspaces.filter((w) => w.kind === "QuickChat") };
}

/** The lists with one project replaced by its new view; its workspaces stay those of the lists. */
function withProjectUpdated(lists: Lists, updated: ProjectView): Lists {
  return {
    ...lists,
    projects: lists.projects.map((p) => (p.id === updated.id ? { ...updated, workspaces: p.workspaces } : p)),
  };
}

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
  const [nav, dispatch] = useReducer(navigationReducer, INITIAL_NAVIGATION);
  const { gate, rechecking, unreachable, recheck } = useEnvironmentGate();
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
  const [lists, setLists] = useState<Lists>({ projects: [], quickChats: [] });
  const [listsState, setListsState] = useState<ListsState>({ kind: "loading" });
  const [reloadCounter, setReloadCounter] = useState(0);
  // The project each dialog is open for; null while it is closed.
  const [newWorkspaceFor, setNewWorkspaceFor] = useState<ProjectView | null>(null);
  const [checkoutFor, setCheckoutFor] = useState<ProjectView | null>(null);
  const [projectSettingsFor, setProjectSettingsFor] = useState<ProjectView | null>(null);

  // Reloads overlap (an action's and a reconnect's): an older answer never replaces a newer one.
  const [reloadLists] = useState(() =>
    newestWins(loadLists, (next) => {
      setLists(next);
      setListsState({ kind: "ready" });
    }),
  );
  const reload = useCallback(async () => void (await reloadLists()), [reloadLists]);

  useEffect(() => {
    if (gate.kind !== "ready") return;
    // Only the first load has a failed state of its own; a later failed reload keeps the last lists.
    reload().catch((error) => setListsState((s) => (s.kind === "loading" ? { kind: "failed", error: String(error) } : s)));
  }, [gate.kind, reload]);

  // What changed while the page was away from the core (a title the agent gave, a removed
  // worktree) is read again once it is back.
  useEffect(() => CoreConnection.onReconnected(() => void reload().catch(() => {})), [reload]);

  const openSession = useCallback((workspaceId: string) => dispatch({ type: "openSession", workspaceId }), []);
  const openSettings = useCallback((tab?: string) => dispatch({ type: "openSettings", tab }), []);

  const addProject = useSingleFlight(async () => {
    let path: string | null;
    try {
      path = await CoreApi.shell.pickFolder("Select a git repository");
    } catch (error) {
      notifyFailure("Could not add project", error);
      return;
    }
    if (path === null) return;
    try {
      await CoreApi.addProject(path);
      await reload();
    } catch (error) {
      notifyFailure("Could not add project", error);
    }
  });

  // Creates a workspace, reloads the lists and opens it; the failure is the action's notice.
  // Resolves whether the session opened, so a caller can give back what it took from the user.
  const createAndOpen = useCallback(
    async (title: string, create: () => Promise<Workspace>) => {
      try {
        const workspace = await create();
        await reload();
        openSession(workspace.id);
        return true;
      } catch (error) {
        notifyFailure(title, error);
        return false;
      }
    },
    [reload, openSession],
  );

  // A dialog made the workspace already; the session opens even when the reload fails.
  const openCreated = useCallback(
    (workspace: Workspace) => {
      void reload()
        .catch(() => {})
        .then(() => openSession(workspace.id));
    },
    [reload, openSession],
  );

  // Each starts one creation per press: a press while the same one runs starts nothing.
  const startSession = useSingleFlight(
    (projectId: string, base?: string | null, initPrompt?: string | null) =>
      createAndOpen("Could not create session", () =>
        CoreApi.createWorkspace(projectId, base ?? null, initPrompt ? initPrompt : null),
      ),
    { key: (projectId) => projectId, idle: false },
  );
  const startQuickChat = useSingleFlight(
    (initPrompt?: string | null) =>
      createAndOpen("Could not start quick chat", () => CoreApi.createQuickChat(initPrompt ? initPrompt : null)),
    { idle: false },
  );
  const checkoutPr = useSingleFlight(
    (projectId: string, prNumber: number) =>
      createAndOpen("Could not check out PR", () => CoreApi.createWorkspaceFromPr(projectId, prNumber)),
    { key: (projectId, prNumber) => `${projectId}#${prNumber}`, idle: false },
  );
  const deleteQuickChat = useCallback(
    async (workspaceId: string) => {
      try {
        await CoreApi.removeWorkspace(workspaceId, true);
        dispatch({ type: "closeSession", workspaceId });
        await reload();
      } catch (error) {
        notifyFailure("Could not delete quick chat", error);
      }
    },
    [reload],
  );
  // The caller shows its own failure.
  const renameWorkspace = useCallback(
    async (workspaceId: string, name: string) => {
      await CoreApi.renameWorkspace(workspaceId, name);
      await reload();
    },
    [reload],
  );

  useGlobalShortcuts({
    toggleSidebar: () => setCollapsed((c) => !c),
    openSettings: () => openSettings("general"),
    openDevtools: () => void CoreApi.openDevtools().catch(() => {}),
    addProject: () => void addProject(),
  });
  useNoSystemContextMenu();
  usePageViews(routeOf(nav));
  const allWorkspaces = useMemo(() => [...lists.projects.flatMap((p) => p.workspaces), ...lists.quickChats], [lists]);
  useUnsavedNotices(allWorkspaces);

  const selected = useMemo(() => findWorkspace(lists, nav.selectedId), [lists, nav.selectedId]);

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
              view={nav.view}
              onNavigate={(view: View) => dispatch({ type: "navigate", view })}
              projects={lists.projects}
              quickChats={lists.quickChats}
              listsState={listsState}
              selectedId={nav.view === "session" ? nav.selectedId : null}
              onSelect={openSession}
              onCollapse={() => setCollapsed((c) => !c)}
              onOpenSettings={openSettings}
              onReload={() => void reload().catch(() => {})}
              onRename={renameWorkspace}
              onStartSession={(projectId) => void startSession(projectId)}
              onNewFromBranch={setNewWorkspaceFor}
              onNewFromPr={setCheckoutFor}
              onStartQuickChat={() => void startQuickChat()}
              onDeleteQuickChat={(id) => void deleteQuickChat(id)}
              onAddProject={() => void addProject()}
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
                onRenamed={renameWorkspace}
                reloadCounter={reloadCounter}
                sidebarCollapsed={collapsed}
                onManageModels={() => openSettings("models")}
              />
            ) : nav.view === "search" ? (
              <SearchView projects={lists.projects} quickChats={lists.quickChats} onOpenSession={openSession} />
            ) : (
              <HomeView
                projects={lists.projects}
                onStartSession={startSession}
                onStartQuickChat={startQuickChat}
                onAddProject={() => void addProject()}
                onCheckoutPr={(projectId, number) => void checkoutPr(projectId, number)}
                onOpenAccounts={() => openSettings("accounts")}
              />
            )}
          </main>
        </div>
        <SettingsDialog
          open={nav.settingsTab !== null}
          tab={nav.settingsTab ?? "general"}
          onOpenChange={(open) => dispatch(open ? { type: "openSettings" } : { type: "closeSettings" })}
          onTabChange={(tab) => dispatch({ type: "settingsTabChanged", tab })}
          projects={lists.projects}
          onReload={() => void reload().catch(() => {})}
          onAddProject={() => void addProject()}
          onOpenProjectSettings={(project) => {
            dispatch({ type: "closeSettings" });
            setProjectSettingsFor(project);
          }}
        />
        {newWorkspaceFor && (
          <NewWorkspaceDialog
            key={newWorkspaceFor.id}
            project={newWorkspaceFor}
            onCreated={openCreated}
            onClose={() => setNewWorkspaceFor(null)}
          />
        )}
        {checkoutFor && (
          <CheckoutPrDialog
            key={checkoutFor.id}
            project={checkoutFor}
            onCreated={openCreated}
            onClose={() => setCheckoutFor(null)}
          />
        )}
        {projectSettingsFor && (
          <ProjectSettingsDialog
            key={projectSettingsFor.id}
            project={projectSettingsFor}
            workspaceId={projectSettingsWorkspaceId}
            onUpdated={(updated) => {
              setLists((l) => withProjectUpdated(l, updated));
              setProjectSettingsFor((p) => {
                if (p === null || p.id !== updated.id) return p;
                const listed = lists.projects.find((x) => x.id === updated.id);
                return { ...updated, workspaces: listed?.workspaces ?? p.workspaces };
              });
            }}
            onRestarted={() => setReloadCounter((n) => n + 1)}
            onClose={() => setProjectSettingsFor(null)}
          />
        )}
      </WorkspaceStatusStore>
    </GithubStore>
  );
}
