import { CheckIcon } from "lucide-react";
import type { FocusEvent } from "react";

import { cn } from "@/lib/cn";
import { THEMES, type ThemeGroup } from "@/lib/themes";
import { useTheme } from "@/stores/theme-store";
import { SectionHeading } from "@/ui/section-heading";

import { Section } from "./rows";

const GROUPS: readonly ThemeGroup[] = ["Dark", "Light"];

export function ThemesTab() {
  const { theme, setTheme, previewTheme, clearPreview } = useTheme();
  const label = THEMES.find((t) => t.id === theme)?.label ?? theme;

  // Keyboard focus leaving the grids ends the preview as the pointer leaving them does.
  function onBlur(event: FocusEvent<HTMLDivElement>) {
    if (!event.currentTarget.contains(event.relatedTarget as Node | null)) clearPreview();
  }

  return (
    <div className="flex flex-col gap-6">
      <Section title="Current theme" description="Customize the app's color palette.">
        <div className="flex items-center gap-4 rounded-lg border bg-card p-3 text-card-foreground">
          <div aria-hidden className="flex w-16 shrink-0 flex-col gap-1.5 rounded-md border bg-background p-2">
            <span className="h-1.5 w-10 rounded-full bg-primary" />
            <span className="h-1.5 w-8 rounded-full bg-muted-foreground" />
            <span className="h-1.5 w-11 rounded-full bg-border" />
          </div>
          <span className="min-w-0 flex-1 truncate text-sm font-medium">{label}</span>
          <div aria-hidden className="flex shrink-0 gap-1.5">
            {["bg-primary", "bg-additions", "bg-warning", "bg-destructive", "bg-info"].map((colour) => (
              <span key={colour} className={cn("size-3 rounded-full", colour)} />
            ))}
          </div>
        </div>
      </Section>
      <div className="flex flex-col gap-5" onPointerLeave={clearPreview} onBlur={onBlur}>
        {GROUPS.map((group) => (
          <section key={group} aria-label={group} className="flex flex-col gap-2">
            <SectionHeading>{group}</SectionHeading>
            <div className="grid grid-cols-2 gap-2">
              {THEMES.filter((t) => t.group === group).map((t) => {
                const selected = t.id === theme;
                return (
                  <button
                    key={t.id}
                    type="button"
                    aria-pressed={selected}
                    onPointerEnter={() => previewTheme(t.id)}
                    onFocus={() => previewTheme(t.id)}
                    onClick={() => setTheme(t.id)}
                    className={cn(
                      "flex h-9 items-center justify-between gap-2 rounded-lg border px-3 text-left text-sm outline-none transition-colors hover:bg-muted focus-visible:ring-3 focus-visible:ring-ring/50",
                      selected && "border-primary bg-accent text-accent-foreground",
                    )}
                  >
                    <span className="truncate">{t.label}</span>
                    {selected && <CheckIcon aria-hidden className="size-4 shrink-0 text-primary" />}
                  </button>
                );
              })}
            </div>
          </section>
        ))}
      </div>
    </div>
  );
}
