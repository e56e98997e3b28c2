// "Last turn" or "All": shared by the Changes tab and the diff view.
import { Segmented, SegmentedItem } from "@/ui/segmented";

import { hiddenFilesText, type Scope } from "./scope";

export function ScopeControl({
  scope,
  turnCount,
  total,
  onScopeChange,
}: {
  /** The scope in force. */
  scope: Scope;
  turnCount: number;
  total: number;
  onScopeChange: (scope: Scope) => void;
}) {
  return (
    <Segmented aria-label="Scope" value={scope} onValueChange={(v) => onScopeChange(v as Scope)}>
      <SegmentedItem value="turn" disabled={turnCount === 0}>
        {turnCount === 0 ? "Last turn" : `Last turn ${turnCount}`}
      </SegmentedItem>
      <SegmentedItem value="all">All {total}</SegmentedItem>
    </Segmented>
  );
}

export function HiddenFilesButton({ hidden, onShowAll }: { hidden: number; onShowAll: () => void }) {
  if (hidden <= 0) return null;
  return (
    <button
      type="button"
      onClick={onShowAll}
      className="w-full border-b px-3 py-1.5 text-left text-xs text-muted-foreground outline-none hover:bg-muted/50 focus-visible:ring-2 focus-visible:ring-ring/50 focus-visible:ring-inset"
    >
      {hiddenFilesText(hidden)} <span className="text-info">show all changes</span>
    </button>
  );
}
