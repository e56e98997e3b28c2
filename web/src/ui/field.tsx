import type { ComponentProps, ReactNode } from "react";

import { cn } from "@/lib/cn";
import { Label } from "@/ui/label";

type FieldProps = ComponentProps<"div"> & {
  label: ReactNode;
  /** The id of the control below, so that the label names it. */
  htmlFor?: string;
};

/** A small muted label above its control. */
function Field({ label, htmlFor, className, children, ...props }: FieldProps) {
  return (
    <div data-slot="field" className={cn("flex flex-col gap-1.5", className)} {...props}>
      <Label htmlFor={htmlFor} className="text-xs text-muted-foreground">
        {label}
      </Label>
      {children}
    </div>
  );
}

export { Field, type FieldProps };
