// An edit tool's change as the whole-text diff (every old line removed, every
// new line added, under one hunk header), drawn in the diff view's unified layout.
import { memo, useMemo } from "react";

import type { DiffBlock } from "@/core/chat-types";
import { UnifiedDiff } from "@/ui/diff/diff-layout";
import { wholeTextDiff } from "@/ui/diff/diff-parse";

import { diffLineCounts } from "../transcript-logic";
import { LineCounts } from "./line-counts";

export const EditDiff = memo(function EditDiff({ diff }: { diff: DiffBlock }) {
  const text = useMemo(() => wholeTextDiff(diff.oldText ?? "", diff.newText), [diff.oldText, diff.newText]);
  return (
    <div className="overflow-hidden rounded-md border" data-slot="edit-diff">
      <div className="flex items-center gap-2 border-b bg-muted/50 px-2 py-1 text-[11px]">
        <span className="min-w-0 flex-1 truncate font-mono">{diff.path}</span>
        <LineCounts counts={diffLineCounts(diff)} />
      </div>
      <UnifiedDiff text={text} className="max-h-96 overflow-auto" />
    </div>
  );
});
