import type { ComponentProps } from "react";

import { cn } from "@/lib/cn";

// Three tiers of a conifer on a trunk, drawn as one outline so it takes the surrounding text colour.
const TREE =
  "M185 0 L305 150 H250 L345 290 H285 L370 430 H215 V497 H155 V430 H0 L85 290 H25 L120 150 H65 Z";

function Logo({ className, ...props }: ComponentProps<"svg">) {
  return (
    <svg
      data-slot="logo"
      viewBox="0 0 370 497"
      fill="currentColor"
      role="img"
      aria-label="Grovekeep"
      className={cn("h-12 w-auto", className)}
      {...props}
    >
      <path d={TREE} />
    </svg>
  );
}

export { Logo };
