// New releases of the application: checks the shell's release feed at once
// and every four hours while the preference is on, announces each version
// once per page life in the "app-update" notice, and installs the held update
// then restarts into it. A copy that can make no check or install nothing (a
// build without a release host, one the system's package manager updates)
// checks nothing: the store learns why at start and Settings shows its switch
// off with that reason. A copy whose place turns out not to be replaceable at
// a check is told so in the notice instead of being offered an install. The
// Settings banner and the sidebar dot read it.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { toast } from "sonner";

import { CoreApi, type UpdateHandle } from "@/core/api";
import { noticeText } from "@/lib/notice-text";

import { usePrefs } from "./prefs-store";

export interface UpdaterState {
  availableVersion: string | null;
  /** Why this copy cannot install the available version (update it where it came from); null when it can. */
  cannotInstall: string | null;
  /**
   * Why this copy neither checks nor installs, as the core says it; null when it updates itself
   * (or while that is not known yet, when no check is made either).
   */
  blocked: string | null;
  installing: boolean;
  installUpdate: () => void;
}

export const UPDATE_CHECK_INTERVAL_MS = 14_400_000;
export const UPDATE_NOTICE_ID = "app-update";
// A notice that offers nothing to click: a failure, or an update to be installed elsewhere.
const BRIEF_NOTICE_MS = 8_000;

const NONE: UpdaterState = {
  availableVersion: null,
  cannotInstall: null,
  blocked: null,
  installing: false,
  installUpdate: () => {},
};

const Context = createContext<UpdaterState>(NONE);

export const useUpdater = () => useContext(Context);

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function UpdaterStore({ children }: { children: ReactNode }) {
  const autoCheck = usePrefs().prefs.autoCheckUpdates;
  const [availableVersion, setAvailableVersion] = useState<string | null>(null);
  const [cannotInstall, setCannotInstall] = useState<string | null>(null);
  const [installing, setInstalling] = useState(false);
  // undefined until the core has said whether anything stands in the way of updates.
  const [blocked, setBlocked] = useState<string | null | undefined>(undefined);
  // The handle of the last check that found an update; each such check replaces it.
  const held = useRef<UpdateHandle | null>(null);
  const lastAnnounced = useRef<string | null>(null);
  // Set at once, not on the next render, so a second click in the same moment starts nothing.
  const busy = useRef(false);

  const installUpdate = useCallback(() => {
    const update = held.current;
    if (!update || update.cannotInstall !== null || busy.current) return;
    busy.current = true;
    setInstalling(true);
    toast.loading("Downloading update…", {
      id: UPDATE_NOTICE_ID,
      description: undefined,
      action: undefined,
      duration: Infinity,
    });
    void (async () => {
      try {
        await CoreApi.shell.installUpdate(update);
        await CoreApi.shell.restart();
      } catch (error) {
        busy.current = false;
        setInstalling(false);
        toast.error("Update failed", {
          id: UPDATE_NOTICE_ID,
          description: noticeText(errorText(error)),
          action: undefined,
          duration: BRIEF_NOTICE_MS,
        });
      }
    })();
  }, []);

  const check = useCallback(async () => {
    let update: UpdateHandle | null;
    try {
      update = await CoreApi.shell.checkUpdate();
    } catch {
      return;
    }
    if (!update) return;
    held.current = update;
    setAvailableVersion(update.version);
    setCannotInstall(update.cannotInstall);
    // An install under way keeps its notice, which offers nothing to click; should it fail, a
    // later check announces what this one found.
    if (busy.current) return;
    if (update.version === lastAnnounced.current) return;
    lastAnnounced.current = update.version;
    if (update.cannotInstall !== null) {
      toast(`Grovekeep ${update.version} is available`, {
        id: UPDATE_NOTICE_ID,
        description: update.cannotInstall,
        duration: BRIEF_NOTICE_MS,
        action: undefined,
      });
      return;
    }
    toast(`Grovekeep ${update.version} is available`, {
      id: UPDATE_NOTICE_ID,
      description: "A new version is ready to install.",
      duration: Infinity,
      action: {
        label: "Update & restart",
        onClick: (event) => {
          // The notice stays and turns into the downloading notice in place.
          event.preventDefault();
          installUpdate();
        },
      },
    });
  }, [installUpdate]);

  useEffect(() => {
    let live = true;
    CoreApi.shell.updatesBlocked().then(
      (reason) => live && setBlocked(reason),
      // No core to ask (the page outside the app): its checks fail as quietly as before.
      () => live && setBlocked(null),
    );
    return () => void (live = false);
  }, []);

  useEffect(() => {
    if (!autoCheck || blocked !== null) return;
    void check();
    const timer = setInterval(() => void check(), UPDATE_CHECK_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [autoCheck, blocked, check]);

  const state = useMemo(
    () => ({ availableVersion, cannotInstall, blocked: blocked ?? null, installing, installUpdate }),
    [availableVersion, cannotInstall, blocked, installing, installUpdate],
  );
  return <Context.Provider value={state}>{children}</Context.Provider>;
}
