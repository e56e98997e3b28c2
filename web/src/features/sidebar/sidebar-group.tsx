import { ChevronDownIcon, ChevronRightIcon } from "lucide-react";
import type { ReactNode } from "react";

import { cn } from "@/lib/cn";
import { useFocusWithin } from "@/lib/focus-within";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/ui/tooltip";

/** A collapsible group of sessions: a header row that toggles it, and the body while open. */
export function SidebarGroup({
  label,
  icon,
  open,
  onToggle,
  actions,
  children,
}: {
  label: string;
  icon: ReactNode;
  open: boolean;
  onToggle: () => void;
  /** Shown only while the pointer is over the header or focus is inside it. */
  actions: ReactNode;
  children: ReactNode;
}) {
  const [focusWithin, focusHandlers] = useFocusWithin();
  return (
    <section aria-label={label} className="mt-1">
      {/* The whole header anchors the tooltip, so it opens beside the sidebar over none of the header's buttons. */}
      <Tooltip>
        <TooltipTrigger asChild>
          <div
            className="group/header flex h-7 items-center rounded-md text-sidebar-foreground hover:bg-sidebar-accent/50"
            {...focusHandlers}
          >
            <button
              type="button"
              aria-expanded={open}
              onClick={onToggle}
              className="flex h-full min-w-0 flex-1 items-center gap-1.5 rounded-md px-1.5 text-left text-[13px] font-medium outline-none focus-visible:ring-2 focus-visible:ring-sidebar-ring/50"
            >
              <span className="flex size-4 shrink-0 items-center justify-center text-muted-foreground [&_svg]:size-4">
                {open ? (
                  <>
                    <span className="contents group-hover/header:hidden">{icon}</span>
                    <ChevronDownIcon className="hidden group-hover/header:block" />
                  </>
                ) : (
                  <ChevronRightIcon />
                )}
              </span>
              <span className="min-w-0 truncate">{label}</span>
            </button>
            <div
              className={cn(
                "flex shrink-0 items-center pr-0.5 opacity-0 group-hover/header:opacity-100 has-[[data-state=open]]:opacity-100",
                focusWithin && "opacity-100",
              )}
            >
              {actions}
            </div>
          </div>
        </TooltipTrigger>
        <TooltipContent side="right">{label}</TooltipContent>
      </Tooltip>
      {open && <div className="mt-0.5 ml-[15px] border-l border-sidebar-border pl-[6px]">{children}</div>}
    </section>
  );
}
