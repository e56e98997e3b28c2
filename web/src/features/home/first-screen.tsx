import { useEffect, useState } from "react";

import { CoreApi } from "@/core/api";
import type { EnvReport } from "@/core/types";
import { ProjectList } from "@/features/workspaces/project-list";

type Probe = { kind: "loading" } | { kind: "ready"; report: EnvReport } | { kind: "failed"; error: string };

/** The first screen: which tools the core found, and the projects. */
export function FirstScreen() {
  const [probe, setProbe] = useState<Probe>({ kind: "loading" });

  useEffect(() => {
    let live = true;
    CoreApi.probeEnvironment().then(
      (report) => live && setProbe({ kind: "ready", report }),
      (error) => live && setProbe({ kind: "failed", error: String(error) }),
    );
    return () => {
      live = false;
    };
  }, []);

  return (
    <main className="flex h-full flex-col items-center justify-center gap-6 p-8">
      <h1 className="text-2xl font-semibold">Grovekeep</h1>
      {probe.kind === "loading" && <p className="text-muted-foreground">Checking your tools…</p>}
      {probe.kind === "failed" && (
        <p data-testid="core-error" className="text-destructive">
          {probe.error}
        </p>
      )}
      {probe.kind === "ready" && (
        <ul data-testid="tools" className="grid gap-2 text-sm">
          {(["opencode", "git", "gh"] as const).map((tool) => {
            const t = probe.report[tool];
            return (
              <li key={tool} data-tool={tool} data-found={t.found} className="flex gap-3">
                <span className="w-20 font-medium">{tool}</span>
                <span className={t.found ? "text-foreground" : "text-muted-foreground"}>
                  {t.found ? (t.version ?? "found") : "not found"}
                </span>
              </li>
            );
          })}
        </ul>
      )}
      <ProjectList />
    </main>
  );
}
