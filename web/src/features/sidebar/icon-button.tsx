import type { ComponentProps, FocusEvent, ReactNode } from "react";

import { cn } from "@/lib/cn";
import { Button } from "@/ui/button";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/ui/tooltip";

type IconButtonProps = Omit<ComponentProps<typeof Button>, "children"> & {
  /** The accessible name; also the tooltip unless one is given. */
  label: string;
  tooltip?: ReactNode;
  side?: ComponentProps<typeof TooltipContent>["side"];
  children: ReactNode;
};

/**
 * Focus that a closing menu hands back to its trigger would open the tooltip over whatever the
 * pointer went on to; only focus the user can see (from the keyboard) shows it.
 */
function quietProgrammaticFocus(event: FocusEvent<HTMLButtonElement>) {
  if (!event.currentTarget.matches(":focus-visible")) event.preventDefault();
}

/** An icon-only button named by its tooltip's text. */
export function IconButton({ label, tooltip = label, side, className, onFocus, children, ...props }: IconButtonProps) {
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <Button
          variant="ghost"
          size="icon-sm"
          aria-label={label}
          className={cn("text-muted-foreground", className)}
          onFocus={(event) => {
            onFocus?.(event);
            quietProgrammaticFocus(event);
          }}
          {...props}
        >
          {children}
        </Button>
      </TooltipTrigger>
      <TooltipContent side={side}>{tooltip}</TooltipContent>
    </Tooltip>
  );
}
