// The projects with their workspaces and the quick chats, as the core last
// listed them, and every change the page makes to them. Each change is the
// core's, and the lists are read again after it; one that opens a session
// opens it through the navigation. Reloads overlap (an action's and a
// reconnect's): an older answer never replaces a newer one.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";

import { CoreApi } from "@/core/api";
import { CoreConnection } from "@/core/events";
import type { ProjectView, Workspace } from "@/core/types";
import { newestWins } from "@/lib/newest-wins";
import { notifyFailure } from "@/lib/notify";
import { useSingleFlight } from "@/lib/single-flight";
import type { Unsubscribe } from "@/lib/subscriptions";

import { useNavigation } from "./navigation-store";

export interface Lists {
  projects: ProjectView[];
  quickChats: Workspace[];
}

/** How far the first load of the lists has come; later reloads keep the last lists. */
export type ListsState = { kind: "loading" } | { kind: "ready" } | { kind: "failed"; error: string };

export interface ListsApi extends Lists {
  state: ListsState;
  /** Rejects with the core's text; the lists stay as they were. */
  reload: () => Promise<void>;
  /** Asks for a repository's folder and adds it; a failure is the action's notice. */
  addProject: () => Promise<void>;
  /** Rejects with the core's text: the caller shows its own failure. */
  renameWorkspace: (workspaceId: string, name: string) => Promise<void>;
  /**
   * Each creates a workspace and opens its session, resolving whether it opened, so a caller can
   * give back what it took from the user; the failure is the action's notice. A press while the
   * same creation runs (in the same project, of the same pull request) starts nothing.
   */
  startSession: (projectId: string, base?: string | null, initPrompt?: string | null) => Promise<boolean>;
  startQuickChat: (initPrompt?: string | null) => Promise<boolean>;
  checkoutPr: (projectId: string, prNumber: number) => Promise<boolean>;
  /** A dialog made the workspace already; the session opens even when the reload fails. */
  openCreated: (workspace: Workspace) => void;
  deleteQuickChat: (workspaceId: string) => Promise<void>;
  /** The project's new view; its workspaces stay those of the lists. */
  updateProject: (updated: ProjectView) => void;
  /** Says that a project's agent was restarted from its settings, to the chats that listen. */
  engineRestarted: () => void;
  onEngineRestarted: (listener: () => void) => Unsubscribe;
}

const Context = createContext<ListsApi | null>(null);

export function useLists(): ListsApi {
  const api = useContext(Context);
  if (!api) throw new Error("useLists is used outside a ListsStore");
  return api;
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

/** The first load waits for `active` (the environment let the application open). */
export function ListsStore({ active, children }: { active: boolean; children: ReactNode }) {
  const { dispatch } = useNavigation();
  const [lists, setLists] = useState<Lists>({ projects: [], quickChats: [] });
  const [state, setState] = useState<ListsState>({ kind: "loading" });

  const [reloadLists] = useState(() =>
    newestWins(loadLists, (next) => {
      setLists(next);
      setState({ kind: "ready" });
    }),
  );
  const reload = useCallback(async () => void (await reloadLists()), [reloadLists]);

  useEffect(() => {
    if (!active) return;
    // Only the first load has a failed state of its own; a later failed reload keeps the last lists.
    reload().catch((error) => setState((s) => (s.kind === "loading" ? { kind: "failed", error: String(error) } : s)));
  }, [active, reload]);

  // What changed while the page was away from the core (a title the agent gave, a removed
  // worktree) is read again once it is back.
  useEffect(() => CoreConnection.onReconnected(() => void reload().catch(() => {})), [reload]);

  const openSession = useCallback((workspaceId: string) => dispatch({ type: "openSession", workspaceId }), [dispatch]);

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

  const openCreated = useCallback(
    (workspace: Workspace) => {
      void reload()
        .catch(() => {})
        .then(() => openSession(workspace.id));
    },
    [reload, openSession],
  );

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
    [reload, dispatch],
  );

  const renameWorkspace = useCallback(
    async (workspaceId: string, name: string) => {
      await CoreApi.renameWorkspace(workspaceId, name);
      await reload();
    },
    [reload],
  );

  const updateProject = useCallback((updated: ProjectView) => setLists((l) => withProjectUpdated(l, updated)), []);

  const restartListeners = useRef(new Set<() => void>());
  const engineRestarted = useCallback(() => {
    for (const listener of [...restartListeners.current]) listener();
  }, []);
  const onEngineRestarted = useCallback((listener: () => void) => {
    const listeners = restartListeners.current;
    listeners.add(listener);
    return () => void listeners.delete(listener);
  }, []);

  // Every action keeps its identity for the life of the store: the value changes with the lists only.
  const api = useMemo<ListsApi>(
    () => ({
      ...lists,
      state,
      reload,
      addProject,
      renameWorkspace,
      startSession,
      startQuickChat,
      checkoutPr,
      openCreated,
      deleteQuickChat,
      updateProject,
      engineRestarted,
      onEngineRestarted,
    }),
    [lists, state],
  );
  return <Context.Provider value={api}>{children}</Context.Provider>;
}
