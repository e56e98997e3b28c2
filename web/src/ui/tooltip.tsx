import { Tooltip as TooltipPrimitive } from "radix-ui";
import type { ComponentProps, FocusEvent } from "react";

import { cn } from "@/lib/cn";

function TooltipProvider({ delayDuration = 0, ...props }: ComponentProps<typeof TooltipPrimitive.Provider>) {
  return <TooltipPrimitive.Provider data-slot="tooltip-provider" delayDuration={delayDuration} {...props} />;
}

/** Needs a `TooltipProvider` above it; the page mounts one for every screen. */
function Tooltip(props: ComponentProps<typeof TooltipPrimitive.Root>) {
  return <TooltipPrimitive.Root data-slot="tooltip" {...props} />;
}

const TRIGGER = "data-tooltip-trigger";

/**
 * Whether a focus that reached this trigger is its own. React hands a trigger every focus inside
 * it, also one in a menu opened from a control inside it (in a portal elsewhere in the document)
 * and one on a control inside it with a tooltip of its own: the tooltip would then open over
 * that menu, be the topmost layer and take the Escape meant to close the menu, or open beside
 * the inner control's. Only the innermost trigger around the focused element in the document
 * opens.
 */
function ownFocus(event: FocusEvent<HTMLElement>): boolean {
  const target = event.target as Element;
  return target.closest(`[${TRIGGER}]`) === event.currentTarget;
}

function TooltipTrigger({ onFocus, ...props }: ComponentProps<typeof TooltipPrimitive.Trigger>) {
  return (
    <TooltipPrimitive.Trigger
      data-slot="tooltip-trigger"
      {...{ [TRIGGER]: "" }}
      onFocus={(event) => {
        onFocus?.(event);
        // The primitive opens on a focus whose default is not prevented.
        if (!ownFocus(event)) event.preventDefault();
      }}
      {...props}
    />
  );
}

function TooltipContent({
  className,
  sideOffset = 4,
  children,
  ...props
}: ComponentProps<typeof TooltipPrimitive.Content>) {
  return (
    <TooltipPrimitive.Portal>
      <TooltipPrimitive.Content
        data-slot="tooltip-content"
        sideOffset={sideOffset}
        className={cn(
          "z-50 w-fit max-w-xs origin-(--radix-tooltip-content-transform-origin) rounded-md bg-foreground px-3 py-1.5 text-xs text-balance text-background",
          className,
        )}
        {...props}
      >
        {children}
        <TooltipPrimitive.Arrow className="z-50 size-2.5 translate-y-[calc(-50%-2px)] rotate-45 rounded-[2px] bg-foreground fill-foreground" />
      </TooltipPrimitive.Content>
    </TooltipPrimitive.Portal>
  );
}

export { Tooltip, TooltipContent, TooltipProvider, TooltipTrigger };
