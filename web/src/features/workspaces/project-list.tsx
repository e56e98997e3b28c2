import { useEffect, useState } from "react";

import { CoreApi } from "@/core/api";
import type { ProjectView } from "@/core/types";

import { useGitStatus } from "./use-git-status";

/** The registered projects with each workspace's live change counts. */
export function ProjectList() {
  const [projects, setProjects] = useState<ProjectView[] | null>(null);
  const git = useGitStatus();

  useEffect(() => {
    let live = true;
    CoreApi.listProjects().then(
      (list) => live && setProjects(list),
      () => live && setProjects([]),
    );
    return () => {
      live = false;
    };
  }, []);

  if (!projects || projects.length === 0) return null;
  return (
    <section data-testid="projects" className="grid w-full max-w-md gap-3 text-sm">
      {projects.map((project) => (
        <div key={project.id} className="rounded-md border border-border bg-card p-3">
          <div className="font-medium">{project.name}</div>
          <ul className="mt-2 grid gap-1">
            {project.workspaces.map((ws) => {
              const s = git[ws.id];
              return (
                <li key={ws.id} data-workspace={ws.id} className="flex justify-between text-muted-foreground">
                  <span>{ws.name ?? s?.branch ?? ws.branch ?? ws.kind}</span>
                  {s && (
                    <span data-testid="diff-stat">
                      <span className="text-additions">+{s.diffStat.insertions}</span>{" "}
                      <span className="text-deletions">-{s.diffStat.deletions}</span>
                    </span>
                  )}
                </li>
              );
            })}
          </ul>
        </div>
      ))}
    </section>
  );
}
