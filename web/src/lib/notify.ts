import { toast } from "sonner";

import { noticeText } from "./notice-text";

/** An action the user started failed: the title names it, the core's sentence explains it. */
export function notifyFailure(title: string, error: unknown) {
  toast.error(title, { description: noticeText(String(error)) });
}

/**
 * Something the person must read, not merely glance at: it stays until they close it. The text
 * may name long paths, which break at their separators instead of running out of the notice.
 */
export function notifyLasting(id: string, title: string, description: string) {
  toast.warning(title, {
    id,
    description: noticeText(description),
    duration: Infinity,
    closeButton: true,
  });
}
