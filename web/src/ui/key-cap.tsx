import type { ComponentProps } from "react";

import { cn } from "@/lib/cn";

/** The modifier the page's shortcuts use on this platform. */
export const MOD_KEY = "Ctrl";

/** A key's name drawn as a small keyboard key. */
export function KeyCap({ className, ...props }: ComponentProps<"kbd">) {
  return (
    <kbd
      data-slot="key-cap"
      className={cn(
        "inline-block rounded border border-b-2 bg-card px-1 font-mono text-[10px] leading-4 text-muted-foreground",
        className,
      )}
      {...props}
    />
  );
}
