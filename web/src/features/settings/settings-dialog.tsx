// Settings: one dialog with a tab per area.
import { Tabs as TabsPrimitive } from "radix-ui";

import type { ProjectView } from "@/core/types";
import { Dialog, DialogContent, DialogTitle } from "@/ui/dialog";

export const SETTINGS_TABS = [
  { id: "general", label: "General" },
  { id: "accounts", label: "Accounts" },
  { id: "models", label: "Models" },
  { id: "themes", label: "Themes" },
  { id: "projects", label: "Projects" },
] as const;

export interface SettingsDialogProps {
  open: boolean;
  tab: string;
  onOpenChange: (open: boolean) => void;
  onTabChange: (tab: string) => void;
  projects: ProjectView[];
  onReload: () => void;
  onAddProject: () => void;
}

export function SettingsDialog({ open, tab, onOpenChange, onTabChange }: SettingsDialogProps) {
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className="h-[560px] max-w-3xl p-0 sm:max-w-3xl">
        <TabsPrimitive.Root value={tab} onValueChange={onTabChange} orientation="vertical" className="flex h-full">
          <div className="flex w-48 shrink-0 flex-col gap-1 border-r p-3">
            <DialogTitle className="px-2 pb-2">Settings</DialogTitle>
            <TabsPrimitive.List aria-label="Settings" className="flex flex-col gap-0.5">
              {SETTINGS_TABS.map((t) => (
                <TabsPrimitive.Trigger
                  key={t.id}
                  value={t.id}
                  className="h-8 rounded-md px-2 text-left text-sm text-muted-foreground outline-none hover:bg-muted focus-visible:ring-2 focus-visible:ring-ring/50 data-[state=active]:bg-accent data-[state=active]:text-accent-foreground"
                >
                  {t.label}
                </TabsPrimitive.Trigger>
              ))}
            </TabsPrimitive.List>
          </div>
          {SETTINGS_TABS.map((t) => (
            <TabsPrimitive.Content key={t.id} value={t.id} className="min-w-0 flex-1 overflow-y-auto p-6 outline-none">
              <h2 className="text-base font-medium">{t.label}</h2>
            </TabsPrimitive.Content>
          ))}
        </TabsPrimitive.Root>
      </DialogContent>
    </Dialog>
  );
}
