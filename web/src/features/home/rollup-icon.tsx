import { CircleCheckIcon, CircleDashedIcon, LoaderCircleIcon, TriangleAlertIcon } from "lucide-react";

/** How a pull request's checks stand, as one 16 px icon. */
export function RollupIcon({ rollup }: { rollup: string }) {
  switch (rollup) {
    case "success":
      return <CircleCheckIcon role="img" aria-label="Checks passing" className="size-4 shrink-0 text-additions" />;
    case "failure":
      return <TriangleAlertIcon role="img" aria-label="Checks failing" className="size-4 shrink-0 text-destructive" />;
    case "pending":
      return (
        <LoaderCircleIcon
          role="img"
          aria-label="Checks running"
          className="size-4 shrink-0 animate-spin text-warning motion-reduce:animate-none"
        />
      );
    default:
      return <CircleDashedIcon role="img" aria-label="No checks" className="size-4 shrink-0 text-muted-foreground/50" />;
  }
}
