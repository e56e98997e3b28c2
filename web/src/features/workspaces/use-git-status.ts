import { useEffect, useState } from "react";

import { CoreEvents, type Unsubscribe } from "@/core/events";

export type DiffStat = { files: number; insertions: number; deletions: number };
export type GitStatus = { diffStat: DiffStat; branch: string | null };

/** The latest `workspace:git` payload of every workspace, by workspace id. */
export function useGitStatus() {
  const [status, setStatus] = useState<Record<string, GitStatus>>({});

  useEffect(() => {
    let disposed = false;
    let unsubscribe: Unsubscribe | null = null;
    CoreEvents.onWorkspaceGit((payload) => {
      const id = payload.workspaceId;
      const stat = payload.diffStat as DiffStat | null;
      if (typeof id !== "string" || !stat) return;
      const branch = typeof payload.branch === "string" ? payload.branch : null;
      setStatus((old) => ({ ...old, [id]: { diffStat: stat, branch } }));
    }).then(
      (off) => (disposed ? off() : (unsubscribe = off)),
      () => {},
    );
    return () => {
      disposed = true;
      unsubscribe?.();
    };
  }, []);

  return status;
}
