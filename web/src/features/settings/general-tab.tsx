import { CircleArrowUpIcon } from "lucide-react";
import { useEffect, useId, useState } from "react";

import { CoreApi } from "@/core/api";
import { notifyFailure } from "@/lib/notify";
import { usePrefs } from "@/stores/prefs-store";
import { useUpdater } from "@/stores/updater-store";
import { Button } from "@/ui/button";
import { Input } from "@/ui/input";
import { Label } from "@/ui/label";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/ui/select";

import { EDITOR_APPS, TERMINAL_APPS } from "./app-choices";
import { Section, SwitchRow } from "./rows";

export function GeneralTab() {
  const { prefs, setPref } = usePrefs();
  // Where no check can be made or nothing it found could be installed, the switch promises
  // nothing: it is off and says why. The preference itself is kept for a copy that can.
  const { blocked } = useUpdater();
  return (
    <div className="flex flex-col divided">
      <UpdateBanner />
      <SwitchRow
        title="Automatically check for updates"
        description={blocked ?? "Checks the release feed on launch and every few hours."}
        checked={blocked === null && prefs.autoCheckUpdates}
        disabled={blocked !== null}
        onCheckedChange={(on) => setPref("autoCheckUpdates", on)}
      />
      <UsageDataRow />
      <StorageLocation />
      <Section title="Open in…" description="Apps used for the terminal and IDE actions.">
        <div className="flex flex-col gap-2">
          <AppChoice
            label="Terminal"
            apps={TERMINAL_APPS}
            value={prefs.terminalApp}
            onChange={(app) => setPref("terminalApp", app)}
          />
          <AppChoice
            label="Editor / IDE"
            apps={EDITOR_APPS}
            value={prefs.editorApp}
            onChange={(app) => setPref("editorApp", app)}
          />
        </div>
      </Section>
    </div>
  );
}

function UpdateBanner() {
  const { availableVersion, cannotInstall, installing, installUpdate } = useUpdater();
  if (availableVersion === null) return null;
  return (
    <div className="pb-3">
      <div
        role="status"
        className="flex items-center gap-3 rounded-lg border border-info/30 bg-info/10 px-3 py-2.5"
      >
        <CircleArrowUpIcon aria-hidden className="size-5 shrink-0 text-info" />
        <div className="flex min-w-0 flex-1 flex-col gap-0.5">
          <p className="text-sm font-medium">Grovekeep {availableVersion} is available</p>
          <p className="text-xs text-muted-foreground">
            {cannotInstall ?? "Installs in the background, then restarts the app."}
          </p>
        </div>
        {cannotInstall === null && (
          <Button size="sm" disabled={installing} onClick={installUpdate}>
            {installing ? "Updating…" : "Update & restart"}
          </Button>
        )}
      </div>
    </div>
  );
}

type UsageFlag = { kind: "loading" } | { kind: "known"; on: boolean } | { kind: "unknown" };

function UsageDataRow() {
  const [flag, setFlag] = useState<UsageFlag>({ kind: "loading" });
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    let live = true;
    CoreApi.telemetryGetEnabled().then(
      (on) => live && setFlag({ kind: "known", on: on === true }),
      // The switch stays usable: the user can still say what they want.
      () => live && setFlag({ kind: "unknown" }),
    );
    return () => {
      live = false;
    };
  }, []);

  const shown = flag.kind === "known" ? flag.on : true;
  async function change(on: boolean) {
    const before = flag;
    setFlag({ kind: "known", on });
    setSaving(true);
    try {
      await CoreApi.telemetrySetEnabled(on);
    } catch (error) {
      setFlag(before);
      notifyFailure("Could not change usage data sharing", error);
    } finally {
      setSaving(false);
    }
  }

  return (
    <SwitchRow
      title="Share anonymous usage data"
      description="Screen views and feature counts only — never code, paths, prompts, or anything identifying."
      checked={shown}
      disabled={flag.kind === "loading" || saving}
      onCheckedChange={(on) => void change(on)}
    />
  );
}

/** The data folder is where the core keeps its log; the worktrees live beside it. */
function worktreesFolder(logPath: string): string {
  return `${logPath.slice(0, logPath.lastIndexOf("/"))}/worktrees`;
}

function StorageLocation() {
  const [folder, setFolder] = useState<string | null | undefined>(undefined);
  useEffect(() => {
    let live = true;
    CoreApi.logPath().then(
      (path) => live && setFolder(typeof path === "string" && path.includes("/") ? worktreesFolder(path) : null),
      () => live && setFolder(null),
    );
    return () => {
      live = false;
    };
  }, []);
  return (
    <Section title="Storage location" description="Where repositories and worktrees are stored.">
      <Input
        readOnly
        aria-label="Storage location"
        value={folder === undefined ? "" : (folder ?? "Unknown")}
        className="font-mono text-xs md:text-xs"
      />
    </Section>
  );
}

function AppChoice({
  label,
  apps,
  value,
  onChange,
}: {
  label: string;
  apps: readonly string[];
  value: string;
  onChange: (app: string) => void;
}) {
  const id = useId();
  // A name from elsewhere (an older version offered more) is not offered: the opener would refuse it.
  const known = apps.includes(value) ? value : "";
  return (
    <div className="flex items-center justify-between gap-4">
      <Label htmlFor={id} className="font-normal">
        {label}
      </Label>
      <Select value={known} onValueChange={onChange}>
        <SelectTrigger id={id} className="w-56">
          <SelectValue placeholder="Choose an app" />
        </SelectTrigger>
        <SelectContent>
          {apps.map((app) => (
            <SelectItem key={app} value={app}>
              {app}
            </SelectItem>
          ))}
        </SelectContent>
      </Select>
    </div>
  );
}
