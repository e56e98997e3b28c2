// The model option's choices as the picker lists them, and the copy Settings
// reads in the `modelCatalog` preference.
import type { ConfigChoice } from "@/core/chat-types";
import { modelGroupOf } from "@/lib/model-groups";
import type { ModelChoice } from "@/lib/prefs";

/**
 * The catalog to store for these choices, or null when the stored one already
 * lists the same models under the same names in the same order (so the
 * preference is not rewritten on every option event).
 */
export function syncedCatalog(
  stored: readonly ModelChoice[],
  choices: readonly ConfigChoice[],
): ModelChoice[] | null {
  if (choices.length === 0) return null;
  const same =
    stored.length === choices.length &&
    choices.every((c, i) => stored[i]!.value === c.value && stored[i]!.name === c.name);
  if (same) return null;
  // The stored group is always a text: a choice without one is filed where the picker lists it.
  return choices.map((c) => ({ value: c.value, name: c.name, group: modelGroupOf(c) }));
}

/** Models switched off in Settings are hidden, except the one in use. */
export function shownChoices(
  choices: readonly ConfigChoice[],
  disabled: readonly string[],
  current: string,
): ConfigChoice[] {
  const off = new Set(disabled);
  return choices.filter((c) => c.value === current || !off.has(c.value));
}
