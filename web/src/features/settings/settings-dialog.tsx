// Settings: one modal for the app-wide preferences. Every control writes at
// once (a preference, the theme, the core); there is nothing to save or undo.
import {
  AccessibilityIcon,
  BoxesIcon,
  CircleUserIcon,
  FlaskConicalIcon,
  FolderCogIcon,
  MessagesSquareIcon,
  PaletteIcon,
  SettingsIcon,
  SparklesIcon,
} from "lucide-react";
import { useEffect, useState } from "react";

import type { ProjectView } from "@/core/types";
import { useTheme } from "@/stores/theme-store";
import { EmptyState } from "@/ui/empty-state";

import { AccountsTab } from "./accounts-tab";
import { GeneralTab } from "./general-tab";
import { ModelsTab } from "./models-tab";
import { ProjectsTab } from "./projects-tab";
import { SettingsFrame, type FrameTab } from "./settings-frame";
import { ThemesTab } from "./themes-tab";

interface SettingsTab extends FrameTab {
  /** The text of a tab that has no controls yet. */
  comingSoon?: string;
}

export const SETTINGS_TABS: readonly SettingsTab[] = [
  { id: "general", label: "General", icon: SettingsIcon, group: "top" },
  { id: "accounts", label: "Accounts", icon: CircleUserIcon, group: "top" },
  { id: "models", label: "Models", icon: BoxesIcon, group: "top" },
  { id: "sessions", label: "Sessions", icon: MessagesSquareIcon, group: "top", comingSoon: "Session defaults and retention" },
  { id: "themes", label: "Themes", icon: PaletteIcon, group: "top" },
  { id: "accessibility", label: "Accessibility", icon: AccessibilityIcon, group: "top", comingSoon: "Accessibility options" },
  { id: "skills", label: "Skills", icon: SparklesIcon, group: "tools", comingSoon: "Agent skills management" },
  { id: "experimental", label: "Experimental", icon: FlaskConicalIcon, group: "tools", comingSoon: "Experimental features" },
  { id: "projects", label: "Projects", icon: FolderCogIcon, group: "tools" },
];

export interface SettingsDialogProps {
  open: boolean;
  /** The tab to show whenever the dialog opens or this changes. */
  tab: string;
  onOpenChange: (open: boolean) => void;
  /** The user picked a tab. */
  onTabChange: (tab: string) => void;
  /** Closes Settings and opens the project settings of the project. */
  onOpenProjectSettings?: (project: ProjectView) => void;
}

export function SettingsDialog({
  open,
  tab,
  onOpenChange,
  onTabChange,
  onOpenProjectSettings,
}: SettingsDialogProps) {
  const { clearPreview } = useTheme();
  const known = (id: string) => (SETTINGS_TABS.some((t) => t.id === id) ? id : "general");
  const [active, setActive] = useState(() => known(tab));

  useEffect(() => {
    if (open) setActive(known(tab));
  }, [open, tab]);

  // A theme is only ever previewed while the pointer is over the dialog.
  useEffect(() => {
    if (!open) clearPreview();
  }, [open, clearPreview]);

  function pick(id: string) {
    setActive(id);
    onTabChange(id);
  }

  return (
    <SettingsFrame
      title="Settings"
      open={open}
      onOpenChange={onOpenChange}
      tabs={SETTINGS_TABS}
      tab={active}
      onTabChange={pick}
      onPointerLeave={clearPreview}
    >
      {(t) => {
        switch (t.id) {
          case "general":
            return <GeneralTab />;
          case "accounts":
            return <AccountsTab />;
          case "models":
            return <ModelsTab />;
          case "themes":
            return <ThemesTab />;
          case "projects":
            return <ProjectsTab onOpenProjectSettings={onOpenProjectSettings} />;
          default:
            return (
              <EmptyState icon={<SparklesIcon aria-hidden />} className="rounded-lg border border-dashed">
                {(t as SettingsTab).comingSoon} is coming soon.
              </EmptyState>
            );
        }
      }}
    </SettingsFrame>
  );
}
