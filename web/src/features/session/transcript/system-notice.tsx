import { memo } from "react";

import type { SystemEntry } from "@/core/chat-types";
import { cn } from "@/lib/cn";

import type { Density } from "./density";

const TONES = {
  info: "bg-card text-muted-foreground",
  success: "border-additions/30 bg-additions/10 text-additions",
  error: "border-destructive/30 bg-destructive/10 text-destructive",
} as const;

/**
 * A notice of the core's (a restart, a changed option, a failed turn), centred. One of several
 * lines (an agent's error output) keeps its line breaks and reads from the left.
 */
export const SystemNotice = memo(function SystemNotice({ entry, density }: { entry: SystemEntry; density: Density }) {
  const lines = entry.text.includes("\n");
  return (
    <div data-slot="system-notice" className="flex justify-center" style={{ paddingBlock: density.rowPad }}>
      <p
        className={cn(
          "max-w-full border px-3.5 py-1 text-[11.5px] break-words",
          lines ? "rounded-lg text-left whitespace-pre-wrap" : "rounded-full text-center",
          TONES[entry.kind] ?? TONES.info,
        )}
      >
        {entry.text}
      </p>
    </div>
  );
});
