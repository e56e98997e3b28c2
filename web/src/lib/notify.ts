import { toast } from "sonner";

/** An action the user started failed: the title names it, the core's sentence explains it. */
export function notifyFailure(title: string, error: unknown) {
  toast.error(title, { description: String(error) });
}

/**
 * Something the person must read, not merely glance at: it stays until they close it. The text
 * may name long paths, which wrap instead of running out of the notice.
 */
export function notifyLasting(id: string, title: string, description: string) {
  toast.warning(title, {
    id,
    description,
    duration: Infinity,
    closeButton: true,
    classNames: { description: "break-words" },
  });
}
