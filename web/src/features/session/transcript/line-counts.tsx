import type { LineCounts as Counts } from "../transcript-logic";

/** "+A −D" in the additions and deletions colours. */
export function LineCounts({ counts }: { counts: Counts }) {
  return (
    <span className="shrink-0 font-mono whitespace-nowrap">
      <span className="text-additions">+{counts.added}</span>{" "}
      <span className="text-deletions">{"\u2212"}{counts.removed}</span>
    </span>
  );
}
