// The frame shared by Settings and project settings: a tall modal with a
// navigation column of tabs and a scrolling content column. Only the active
// tab's body exists, so a tab starts afresh each time it is shown.
import type { LucideIcon } from "lucide-react";
import { Tabs as TabsPrimitive } from "radix-ui";
import { Fragment, type ComponentProps, type ReactNode } from "react";

import { cn } from "@/lib/cn";
import { Dialog, DialogContent, DialogTitle } from "@/ui/dialog";

export interface FrameTab {
  id: string;
  label: string;
  icon: LucideIcon;
  /** Tabs of a new group are set apart from the ones above by a line. */
  group?: string;
  /** The body takes the column's whole width instead of a centred, narrower column. */
  fill?: boolean;
}

type OutsideEvent = Parameters<NonNullable<ComponentProps<typeof DialogContent>["onInteractOutside"]>>[0];

/** A click on a notice (its action button, say) is not a click beside the dialog. */
export function keepOpenForNotices(event: OutsideEvent) {
  const target = event.target instanceof Element ? event.target : null;
  if (target?.closest("[data-sonner-toaster]")) event.preventDefault();
}

export interface SettingsFrameProps {
  title: string;
  open: boolean;
  onOpenChange: (open: boolean) => void;
  tabs: readonly FrameTab[];
  tab: string;
  onTabChange: (tab: string) => void;
  /** Above the tabs in the navigation column. */
  navHeader?: ReactNode;
  onPointerLeave?: () => void;
  children: (tab: FrameTab) => ReactNode;
}

export function SettingsFrame({
  title,
  open,
  onOpenChange,
  tabs,
  tab,
  onTabChange,
  navHeader,
  onPointerLeave,
  children,
}: SettingsFrameProps) {
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent
        aria-describedby={undefined}
        onInteractOutside={keepOpenForNotices}
        onPointerLeave={onPointerLeave}
        className="flex h-[80vh] w-[min(60rem,92vw)] max-w-none gap-0 overflow-hidden p-0 sm:max-w-none"
      >
        <DialogTitle className="sr-only">{title}</DialogTitle>
        <TabsPrimitive.Root
          value={tab}
          onValueChange={onTabChange}
          orientation="vertical"
          className="flex min-h-0 w-full"
        >
          <div className="flex w-[220px] shrink-0 flex-col gap-1 border-r border-sidebar-border bg-sidebar p-2 text-sidebar-foreground">
            {navHeader}
            <TabsPrimitive.List aria-label={title} className="flex flex-col gap-0.5">
              {tabs.map((t, i) => (
                <Fragment key={t.id}>
                  {i > 0 && t.group !== tabs[i - 1]!.group && (
                    <div role="none" className="mx-2 my-1.5 h-px bg-sidebar-border" />
                  )}
                  <TabsPrimitive.Trigger
                    value={t.id}
                    className="flex h-8 items-center gap-2 rounded-md px-2 text-left text-sm text-sidebar-foreground/80 outline-none transition-colors hover:bg-sidebar-accent hover:text-sidebar-accent-foreground focus-visible:ring-2 focus-visible:ring-sidebar-ring data-[state=active]:bg-sidebar-accent data-[state=active]:font-medium data-[state=active]:text-sidebar-accent-foreground [&_svg]:size-4 [&_svg]:shrink-0"
                  >
                    <t.icon aria-hidden />
                    {t.label}
                  </TabsPrimitive.Trigger>
                </Fragment>
              ))}
            </TabsPrimitive.List>
          </div>
          {tabs.map((t) => (
            <TabsPrimitive.Content
              key={t.id}
              value={t.id}
              className={cn(
                "min-w-0 flex-1 outline-none",
                t.fill ? "flex flex-col overflow-y-auto px-8 py-8" : "overflow-y-auto",
              )}
            >
              {t.fill ? (
                <>
                  <h2 className="mb-4 text-lg font-semibold">{t.label}</h2>
                  {children(t)}
                </>
              ) : (
                <div className="mx-auto w-full max-w-[42rem] px-8 py-8">
                  <h2 className="mb-6 text-lg font-semibold">{t.label}</h2>
                  {children(t)}
                </div>
              )}
            </TabsPrimitive.Content>
          ))}
        </TabsPrimitive.Root>
      </DialogContent>
    </Dialog>
  );
}
