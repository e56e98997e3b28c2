import type { ComponentProps, ReactNode } from "react";

import { cn } from "@/lib/cn";

type EmptyStateProps = ComponentProps<"div"> & {
  /** Drawn above the text; not shown in the dense form. */
  icon?: ReactNode;
  /** One small line for narrow places such as a side panel or a menu. */
  dense?: boolean;
};

/** What a list shows when it has nothing to show; the text comes as the children. */
function EmptyState({ icon, dense = false, className, children, ...props }: EmptyStateProps) {
  if (dense) {
    return (
      <div
        data-slot="empty-state"
        data-dense=""
        className={cn("px-2 py-4 text-center text-sm text-muted-foreground", className)}
        {...props}
      >
        {children}
      </div>
    );
  }
  return (
    <div
      data-slot="empty-state"
      className={cn(
        "flex flex-col items-center justify-center gap-3 px-4 py-10 text-center text-sm text-muted-foreground [&_svg:not([class*='size-'])]:size-8",
        className,
      )}
      {...props}
    >
      {icon}
      <div>{children}</div>
    </div>
  );
}

export { EmptyState, type EmptyStateProps };
