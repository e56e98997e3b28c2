import { CheckIcon, TriangleAlertIcon, XIcon } from "lucide-react";

import type { EnvReport, ToolReport } from "@/core/types";
import { Button } from "@/ui/button";

import { OPENCODE_UPDATE_COMMAND, outdatedAgent } from "./outdated-agent";

// Hints name installs a person can read before running; nothing here pipes a
// downloaded script into a shell.
const INSTALL_HINTS = {
  opencode: OPENCODE_UPDATE_COMMAND,
  git: "sudo apt install git",
} as const;

function StateIcon({ found, outdated }: { found: boolean; outdated: boolean }) {
  const iconClass = "mt-0.5 size-4 shrink-0";
  if (!found) return <XIcon role="img" className={`${iconClass} text-destructive`} aria-label="missing" />;
  if (outdated) return <TriangleAlertIcon role="img" className={`${iconClass} text-warning`} aria-label="outdated" />;
  return <CheckIcon role="img" className={`${iconClass} text-primary`} aria-label="found" />;
}

function ToolRow({ name, report }: { name: keyof typeof INSTALL_HINTS; report: ToolReport }) {
  const outdated = name === "opencode" ? outdatedAgent(report) : null;
  return (
    <li className="flex items-start gap-3" data-tool={name} data-found={report.found}>
      <StateIcon found={report.found} outdated={outdated !== null} />
      <div className="min-w-0 flex-1">
        <div className="text-sm font-medium">{name}</div>
        <div className="truncate text-xs text-muted-foreground">
          {report.found ? (
            <>
              {report.version ?? "found"} · <code className="font-mono">{report.path}</code>
            </>
          ) : (
            <>
              Not found on PATH. Install with: <code className="font-mono select-text">{INSTALL_HINTS[name]}</code>
            </>
          )}
        </div>
        {outdated && (
          <div className="mt-1 text-xs text-warning">
            Older than {outdated.tested}, the version Grovekeep is tested with. Update with:{" "}
            <code className="font-mono select-text">{OPENCODE_UPDATE_COMMAND}</code>
          </div>
        )}
      </div>
    </li>
  );
}

export function WelcomeScreen({
  report,
  rechecking,
  onRecheck,
}: {
  report: EnvReport;
  rechecking: boolean;
  onRecheck: () => void;
}) {
  return (
    <main className="flex h-full items-center justify-center p-6">
      <section className="w-full max-w-lg rounded-xl border bg-card p-6 text-card-foreground">
        <h1 className="text-lg font-medium">Welcome to Grovekeep</h1>
        <p className="mt-2 text-sm text-muted-foreground">
          Grovekeep drives the <code className="font-mono">opencode</code> CLI and uses{" "}
          <code className="font-mono">git</code> for worktrees. Let's make sure both are installed.
        </p>
        <ul className="mt-5 flex flex-col gap-4">
          <ToolRow name="opencode" report={report.opencode} />
          <ToolRow name="git" report={report.git} />
        </ul>
        <div className="mt-6 flex justify-end">
          <Button onClick={onRecheck} disabled={rechecking}>
            {rechecking ? "Checking…" : "Re-check"}
          </Button>
        </div>
      </section>
    </main>
  );
}
