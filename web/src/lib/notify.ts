import { toast } from "sonner";

/** An action the user started failed: the title names it, the core's sentence explains it. */
export function notifyFailure(title: string, error: unknown) {
  toast.error(title, { description: String(error) });
}
