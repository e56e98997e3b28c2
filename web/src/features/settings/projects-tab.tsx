import { FolderCogIcon, FolderPlusIcon, SettingsIcon, Trash2Icon } from "lucide-react";

import { CoreApi } from "@/core/api";
import type { ProjectView } from "@/core/types";
import { notifyFailure } from "@/lib/notify";
import { useLists } from "@/stores/lists-store";
import { Button } from "@/ui/button";
import { EmptyState } from "@/ui/empty-state";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/ui/tooltip";

export function ProjectsTab({ onOpenProjectSettings }: { onOpenProjectSettings?: (project: ProjectView) => void }) {
  const { projects, reload, addProject } = useLists();
  // The projects changed (one was removed).
  const onReload = () => void reload().catch(() => {});
  async function remove(project: ProjectView) {
    try {
      await CoreApi.removeProject(project.id);
    } catch (error) {
      notifyFailure("Could not remove project", error);
      return;
    }
    onReload();
  }

  return (
    <div className="flex flex-col gap-4">
      <div className="flex items-start justify-between gap-4">
        <p className="text-sm text-muted-foreground">Git repositories registered with Grovekeep.</p>
        <Button variant="outline" size="sm" onClick={() => void addProject()}>
          <FolderPlusIcon aria-hidden />
          Add project
        </Button>
      </div>
      {projects.length === 0 ? (
        <EmptyState icon={<FolderCogIcon aria-hidden />} className="rounded-lg border border-dashed">
          No projects yet.
        </EmptyState>
      ) : (
        <ul aria-label="Projects" className="divided rounded-lg border">
          {projects.map((project) => (
            <li key={project.id} aria-label={project.name} className="flex items-center gap-3 px-3 py-2.5">
              <div className="flex min-w-0 flex-1 flex-col gap-0.5">
                <span className="truncate text-sm font-medium">{project.name}</span>
                <span className="truncate font-mono text-xs text-muted-foreground">{project.root_path}</span>
              </div>
              {onOpenProjectSettings && (
                <Button variant="outline" size="sm" onClick={() => onOpenProjectSettings(project)}>
                  <SettingsIcon aria-hidden />
                  Settings
                </Button>
              )}
              <Tooltip>
                <TooltipTrigger asChild>
                  <Button
                    variant="ghost"
                    size="icon-sm"
                    aria-label="Remove project"
                    className="text-destructive hover:text-destructive"
                    onClick={() => void remove(project)}
                  >
                    <Trash2Icon />
                  </Button>
                </TooltipTrigger>
                <TooltipContent>Remove project</TooltipContent>
              </Tooltip>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
