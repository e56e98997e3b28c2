// What the Models tab shows of the catalog for a search, and how its switches
// change the list of disabled model keys.
import type { ModelChoice } from "@/lib/prefs";

export function normalizeQuery(text: string): string {
  return text.trim().toLowerCase();
}

/** The models a query shows: all for an empty query, else those whose name or key contains it. */
export function shownModels(catalog: readonly ModelChoice[], query: string): ModelChoice[] {
  if (query === "") return [...catalog];
  return catalog.filter((m) => m.name.toLowerCase().includes(query) || m.value.toLowerCase().includes(query));
}

export function enabledCount(models: readonly ModelChoice[], disabled: readonly string[]): number {
  const off = new Set(disabled);
  return models.filter((m) => !off.has(m.value)).length;
}

export type BulkAction = "disable" | "enable";

/** "Disable all" only while every shown model is on; otherwise the button turns them all on. */
export function bulkActionFor(shown: readonly ModelChoice[], disabled: readonly string[]): BulkAction {
  return shown.length > 0 && enabledCount(shown, disabled) === shown.length ? "disable" : "enable";
}

/** The disabled list after the bulk action on the shown models; models not shown keep their state. */
export function applyBulk(disabled: readonly string[], shown: readonly ModelChoice[], action: BulkAction): string[] {
  const keys = new Set(shown.map((m) => m.value));
  const kept = disabled.filter((key) => !keys.has(key));
  return unique(action === "disable" ? [...kept, ...keys] : kept);
}

export function withModelEnabled(disabled: readonly string[], key: string, enabled: boolean): string[] {
  const others = disabled.filter((k) => k !== key);
  return unique(enabled ? others : [...others, key]);
}

function unique(keys: readonly string[]): string[] {
  return [...new Set(keys)];
}
