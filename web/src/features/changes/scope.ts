// Which changed files the panel shows: those the agent's last turn edited, or
// all of them.
import type { FileChange } from "@/core/types";

export type Scope = "turn" | "all";

/**
 * The changed paths the last turn edited. The agent may report absolute
 * paths, so an edited path matches a changed one that it ends with.
 */
export function lastTurnPaths(changes: readonly FileChange[], lastTurn: { files: readonly string[] } | null): Set<string> {
  const out = new Set<string>();
  if (!lastTurn) return out;
  for (const { path } of changes)
    if (lastTurn.files.some((e) => e === path || e.endsWith(`/${path}`))) out.add(path);
  return out;
}

export interface ScopedFiles {
  /** The scope in force: "turn" needs a turn that edited some changed file. */
  scope: Scope;
  shown: FileChange[];
  hidden: number;
}

/** `kept`: files shown in either scope (the diff view keeps those that carry review comments). */
export function scopeFiles(
  changes: readonly FileChange[],
  chosen: Scope,
  turnPaths: ReadonlySet<string>,
  kept: ReadonlySet<string> = new Set(),
): ScopedFiles {
  const scope: Scope = chosen === "turn" && turnPaths.size > 0 ? "turn" : "all";
  const shown = scope === "turn" ? changes.filter((c) => turnPaths.has(c.path) || kept.has(c.path)) : [...changes];
  return { scope, shown, hidden: changes.length - shown.length };
}

/** Any change of a path or a count reloads every diff. */
export function changesSignature(changes: readonly FileChange[]): string {
  return changes.map((c) => `${c.path}:${c.insertions}/${c.deletions}`).join(",");
}

export function hiddenFilesText(hidden: number): string {
  return `${hidden} ${hidden === 1 ? "file" : "files"} from earlier turns hidden —`;
}
