// One project's settings: its fields, its lifecycle prompts and the OpenCode
// configuration. The edits of General and Prompts belong to the dialog, so
// switching between them keeps both; a save of either starts both afresh
// from the project the core answered with.
import { BracesIcon, FileTextIcon, MessageSquareIcon } from "lucide-react";
import { useState } from "react";
import { toast } from "sonner";

import { CoreApi } from "@/core/api";
import type { ProjectUpdate, ProjectView } from "@/core/types";
import { notifyFailure } from "@/lib/notify";

import { OpencodeConfigEditor } from "./opencode-config-editor";
import { ProjectGeneralTab } from "./project-general-tab";
import { draftOf, generalUpdate, projectFacts, promptsUpdate, type ProjectDraft, type ProjectUpdateRecord } from "./project-update";
import { PromptsTab } from "./prompts-tab";
import { SettingsFrame, type FrameTab } from "./settings-frame";

const TABS: readonly FrameTab[] = [
  { id: "general", label: "General", icon: FileTextIcon },
  { id: "prompts", label: "Prompts", icon: MessageSquareIcon },
  { id: "opencode", label: "OpenCode config", icon: BracesIcon, fill: true },
];

export interface ProjectSettingsDialogProps {
  project: ProjectView;
  /** The workspace whose folder holds the project-scope OpenCode configuration ("" for none). */
  workspaceId: string;
  onUpdated: (project: ProjectView) => void;
  onRestarted: () => void;
  onClose: () => void;
}

/**
 * The project scope is a folder of this project: a workspace of another
 * project would have its configuration read and overwritten from here.
 */
export function configWorkspaceOf(project: ProjectView, workspaceId: string): string {
  if (project.workspaces.some((w) => w.id === workspaceId)) return workspaceId;
  return project.workspaces[0]?.id ?? "";
}

/** A project's settings, prompts and OpenCode configuration. */
export function ProjectSettingsDialog({ project, workspaceId, onUpdated, onRestarted, onClose }: ProjectSettingsDialogProps) {
  const [tab, setTab] = useState("general");
  const [draft, setDraft] = useState(() => draftOf(project));
  const [facts, setFacts] = useState(() => projectFacts(project));
  const [saving, setSaving] = useState(false);

  // A project record with other facts (a save here or elsewhere) replaces every edit.
  const incoming = projectFacts(project);
  if (incoming !== facts) {
    setFacts(incoming);
    setDraft(draftOf(project));
  }

  const edit = (patch: Partial<ProjectDraft>) => setDraft((d) => ({ ...d, ...patch }));

  async function save(update: ProjectUpdateRecord) {
    setSaving(true);
    try {
      // The bridge's record type is plain JSON; this one names its keys.
      const saved = await CoreApi.updateProject(project.id, update as unknown as ProjectUpdate);
      setFacts(projectFacts(saved));
      setDraft(draftOf(saved));
      onUpdated(saved);
      toast.success("Project settings saved");
    } catch (error) {
      notifyFailure("Could not save project settings", error);
    } finally {
      setSaving(false);
    }
  }

  return (
    <SettingsFrame
      title="Project settings"
      open
      onOpenChange={(open) => !open && onClose()}
      tabs={TABS}
      tab={tab}
      onTabChange={setTab}
      navHeader={
        <p
          title={project.name}
          className="truncate px-2 pt-1 pb-2 text-[11px] font-medium tracking-wider text-muted-foreground uppercase"
        >
          {project.name}
        </p>
      }
    >
      {(t) => {
        switch (t.id) {
          case "general":
            return (
              <ProjectGeneralTab
                project={project}
                draft={draft}
                onDraft={edit}
                saving={saving}
                onSave={() => void save(generalUpdate(project, draft))}
              />
            );
          case "prompts":
            return (
              <PromptsTab
                prompts={draft.prompts}
                onChange={(prompts) => edit({ prompts })}
                saving={saving}
                onSave={() => void save(promptsUpdate(draft))}
              />
            );
          default:
            return (
              <OpencodeConfigEditor workspaceId={configWorkspaceOf(project, workspaceId)} onRestarted={onRestarted} />
            );
        }
      }}
    </SettingsFrame>
  );
}
