import { ChevronRightIcon } from "lucide-react";
import type { ReactNode } from "react";

import { cn } from "@/lib/cn";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/ui/tooltip";

import { useOpenState } from "./open-state";

/** One step of a work group: a row that opens onto its details. Rows start closed. */
export function StepRow({
  openKey,
  icon,
  verb,
  object,
  notes,
  details,
  children,
}: {
  openKey: string;
  icon: ReactNode;
  verb: string;
  object: string;
  notes?: ReactNode;
  /** Drawn only while open. */
  details: () => ReactNode;
  /** Under the row whether it is open or not. */
  children?: ReactNode;
}) {
  const [open, setOpen] = useOpenState(openKey, false);
  return (
    <div data-slot="step-row">
      <button
        type="button"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
        className="group/step flex w-full min-w-0 items-center gap-2 rounded-md px-1.5 py-1 text-left text-xs text-muted-foreground outline-none hover:bg-muted/60 focus-visible:ring-2 focus-visible:ring-ring/50"
      >
        <span className="flex size-4 shrink-0 items-center justify-center [&_svg]:size-3.5">{icon}</span>
        <span className="shrink-0 font-medium text-foreground">{verb}</span>
        {object !== "" && (
          <Tooltip>
            <TooltipTrigger asChild>
              <span className="min-w-0 truncate font-mono text-[11px]">{object}</span>
            </TooltipTrigger>
            <TooltipContent className="max-w-md font-mono break-all">{object}</TooltipContent>
          </Tooltip>
        )}
        <span className="ml-auto flex shrink-0 items-center gap-2 pl-2 text-[10.5px]">
          {notes}
          <ChevronRightIcon
            aria-hidden
            className={cn(
              "size-3 opacity-0 transition-[opacity,rotate] group-hover/step:opacity-100 group-focus-visible/step:opacity-100 motion-reduce:transition-none",
              open && "rotate-90",
            )}
          />
        </span>
      </button>
      {open && <div className="mt-1 mb-1.5 ml-[26px] min-w-0 border-l-2 py-1 pl-3">{details()}</div>}
      {children}
    </div>
  );
}
