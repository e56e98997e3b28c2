import type { ComponentProps } from "react";

import { cn } from "@/lib/cn";

function SectionHeading({ className, ...props }: ComponentProps<"h3">) {
  return (
    <h3
      data-slot="section-heading"
      className={cn("text-[11px] font-medium tracking-wider text-muted-foreground uppercase", className)}
      {...props}
    />
  );
}

export { SectionHeading };
