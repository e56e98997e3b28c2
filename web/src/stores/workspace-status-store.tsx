// What the core reports about every workspace: git totals (and the changed
// files of the one on screen), the pull-request payload and the agent's
// activity. Events are the source of truth; the sidebar snapshot only fills
// the workspaces no event has reached yet.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";

import { CoreApi } from "@/core/api";
import { CoreConnection, CoreEvents, type Payload } from "@/core/events";
import type {
  DiffStat,
  FileChange,
  GitPayload,
  PrPayload,
  PrPhase,
  PrStatus,
  SessionPayload,
  SidebarWorkspace,
} from "@/core/types";
import { keepSubscriptions } from "@/lib/subscriptions";

/** The window may be activated often; the core is asked to re-poll pull requests at most this often. */
export const PR_REFRESH_INTERVAL_MS = 15_000;

export interface PrState {
  status: PrStatus | null;
  phase: PrPhase;
  attempts: number;
}

export interface WorkspaceStatus {
  diffStats: Record<string, DiffStat>;
  branchByWorkspace: Record<string, string>;
  changes: FileChange[] | undefined;
  /** Workspace id -> the core's sentence for a workspace whose git state cannot be read (its folder is gone). */
  gitErrors: Record<string, string>;
  /** The active workspace's entry of `gitErrors`, or null. */
  changesError: string | null;
  refreshChanges: () => void;
  prByWorkspace: Record<string, PrPayload>;
  sessionByWorkspace: Record<string, SessionPayload>;
  prStatusOf: (workspaceId: string, isWorktree: boolean) => PrState;
}

const NO_PR: PrState = { status: null, phase: "idle", attempts: 0 };

function prStatusFrom(map: Record<string, PrPayload>, workspaceId: string, isWorktree: boolean): PrState {
  const entry = isWorktree ? map[workspaceId] : undefined;
  if (!entry) return NO_PR;
  return { status: entry.status ?? null, phase: entry.phase ?? "idle", attempts: entry.attempts ?? 0 };
}

const EMPTY: WorkspaceStatus = {
  diffStats: {},
  branchByWorkspace: {},
  changes: undefined,
  gitErrors: {},
  changesError: null,
  refreshChanges: () => {},
  prByWorkspace: {},
  sessionByWorkspace: {},
  prStatusOf: () => NO_PR,
};

const Context = createContext<WorkspaceStatus>(EMPTY);

export const useWorkspaceStatus = () => useContext(Context);

type Maps = {
  git: Record<string, GitPayload>;
  pr: Record<string, PrPayload>;
  session: Record<string, SessionPayload>;
};

/** The workspaces each event has filed since a snapshot was asked for. */
export type Filed = Record<keyof Maps, Set<string>>;

export const noneFiled = (): Filed => ({ git: new Set(), pr: new Set(), session: new Set() });

/**
 * Fills from the snapshot what no event has set: events win. With `since` (the page was away and
 * what it holds is old) the snapshot replaces everything but what the events filed since it was
 * asked for; a workspace's changed files are kept for the refresh that follows.
 */
export function mergeSnapshot(maps: Maps, rows: SidebarWorkspace[], since?: Filed): Maps {
  const git = { ...maps.git };
  const pr = { ...maps.pr };
  const session = { ...maps.session };
  const fresh = (key: keyof Maps, id: string) => (since ? !since[key].has(id) : !(id in maps[key]));
  for (const row of rows) {
    const id = row.workspaceId;
    if (fresh("git", id))
      git[id] = { ...(git[id] ?? { workspaceId: id, changes: null, branch: null }), diffStat: row.diffStat, ...("error" in row ? { error: row.error ?? null } : {}) };
    if (fresh("pr", id) && row.pr) pr[id] = row.pr;
    if (fresh("session", id) && row.session) session[id] = row.session;
  }
  return { git, pr, session };
}

/** Workspace id -> the text `pick` reads from its git entry, for the entries where it is a non-empty text. */
function textsOf(git: Maps["git"], pick: (entry: GitPayload) => unknown): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [id, entry] of Object.entries(git)) {
    const text = pick(entry);
    if (typeof text === "string" && text !== "") out[id] = text;
  }
  return out;
}

function idOf(payload: Payload): string | null {
  return typeof payload.workspaceId === "string" ? payload.workspaceId : null;
}

export function WorkspaceStatusStore({
  activeWorkspaceId,
  children,
}: {
  activeWorkspaceId: string | null;
  children: ReactNode;
}) {
  const [maps, setMaps] = useState<Maps>({ git: {}, pr: {}, session: {} });
  const lastRefresh = useRef(0);
  const active = useRef(activeWorkspaceId);
  active.current = activeWorkspaceId;
  // Settles once the three workspace events are heard (or cannot be): the workspace on screen is
  // named to the core only then, so the git state, pull request and activity it announces in
  // answer reach this page.
  const heard = useRef<{ promise: Promise<unknown>; settle: () => void } | null>(null);
  if (heard.current === null) {
    let settle = () => {};
    const promise = new Promise<void>((resolve) => (settle = resolve));
    heard.current = { promise, settle };
  }

  useEffect(() => {
    let disposed = false;
    // While a snapshot asked for after a lost connection is on its way, what events file wins over it.
    let filed: Filed | null = null;
    const file = (key: keyof Maps) => (payload: Payload) => {
      const id = idOf(payload);
      if (id === null) return;
      filed?.[key].add(id);
      setMaps((m) => ({ ...m, [key]: { ...m[key], [id]: payload } }));
    };
    const subscriptions = [
      CoreEvents.onWorkspaceGit(file("git")),
      CoreEvents.onWorkspacePr(file("pr")),
      CoreEvents.onWorkspaceSession(file("session")),
    ];
    const unsubscribe = keepSubscriptions(subscriptions);
    void Promise.allSettled(subscriptions).then(heard.current!.settle);
    // The snapshot is asked for only once the three subscriptions are live,
    // so no change between its answer and the first event is missed.
    void Promise.allSettled(subscriptions)
      .then(() => (disposed ? null : CoreApi.getSidebarSnapshot()))
      .then((rows) => {
        if (!disposed && Array.isArray(rows)) setMaps((m) => mergeSnapshot(m, rows));
      })
      .catch(() => {});
    const offReconnect = CoreConnection.onReconnected(() => {
      const since = noneFiled();
      filed = since;
      void CoreApi.getSidebarSnapshot()
        .then((rows) => {
          if (!disposed && Array.isArray(rows)) setMaps((m) => mergeSnapshot(m, rows, since));
        })
        .catch(() => {})
        .finally(() => {
          if (filed === since) filed = null;
        });
      // The snapshot has no file lists: the workspace on screen has its own sent again, changed or not.
      if (active.current !== null) void CoreApi.setActiveWorkspace(active.current).catch(() => {});
    });
    return () => {
      disposed = true;
      offReconnect();
      unsubscribe();
    };
  }, []);

  useEffect(() => {
    const onFocus = () => {
      const now = Date.now();
      if (now - lastRefresh.current < PR_REFRESH_INTERVAL_MS) return;
      lastRefresh.current = now;
      void CoreApi.refreshPrStatus().catch(() => {});
    };
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, []);

  useEffect(() => {
    // Calls made while the subscription is on its way keep their order: they wait on one promise.
    void heard.current!.promise.then(() => CoreApi.setActiveWorkspace(activeWorkspaceId)).catch(() => {});
  }, [activeWorkspaceId]);

  const diffStats = useMemo(() => {
    const out: Record<string, DiffStat> = {};
    for (const [id, entry] of Object.entries(maps.git)) if (entry.diffStat) out[id] = entry.diffStat;
    return out;
  }, [maps.git]);

  const branchByWorkspace = useMemo(() => textsOf(maps.git, (entry) => entry.branch), [maps.git]);

  const gitErrors = useMemo(() => textsOf(maps.git, (entry) => entry.error), [maps.git]);

  const activeGit = activeWorkspaceId === null ? undefined : maps.git[activeWorkspaceId];
  const changes = activeGit?.changes ?? undefined;
  const changesError = activeWorkspaceId === null ? null : (gitErrors[activeWorkspaceId] ?? null);

  const refreshChanges = useCallback(() => {
    if (activeWorkspaceId !== null) void CoreApi.requestGitRefresh(activeWorkspaceId).catch(() => {});
  }, [activeWorkspaceId]);

  const prStatusOf = useCallback(
    (workspaceId: string, isWorktree: boolean) => prStatusFrom(maps.pr, workspaceId, isWorktree),
    [maps.pr],
  );

  const value = useMemo<WorkspaceStatus>(
    () => ({
      diffStats,
      branchByWorkspace,
      changes,
      gitErrors,
      changesError,
      refreshChanges,
      prByWorkspace: maps.pr,
      sessionByWorkspace: maps.session,
      prStatusOf,
    }),
    [diffStats, branchByWorkspace, changes, gitErrors, changesError, refreshChanges, maps.pr, maps.session, prStatusOf],
  );

  return <Context.Provider value={value}>{children}</Context.Provider>;
}
