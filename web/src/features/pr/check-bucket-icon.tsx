import { CircleCheckIcon, LoaderCircleIcon, TriangleAlertIcon } from "lucide-react";

/** A check's bucket, or a pull request's roll-up; anything unsettled spins. */
export function CheckBucketIcon({ bucket }: { bucket: string }) {
  switch (bucket) {
    case "success":
      return <CircleCheckIcon aria-hidden className="size-3.5 shrink-0 text-additions" />;
    case "failure":
      return <TriangleAlertIcon aria-hidden className="size-3.5 shrink-0 text-destructive" />;
    case "skipped":
      return (
        <span aria-hidden className="w-3.5 shrink-0 text-center text-muted-foreground">
          —
        </span>
      );
    default:
      return <LoaderCircleIcon aria-hidden className="size-3.5 shrink-0 animate-spin text-warning motion-reduce:animate-none" />;
  }
}
