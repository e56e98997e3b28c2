// One rule for where a model is listed, shared by the session's model picker
// and the Models tab of Settings.
import { groupBy } from "@/lib/group-by";

export interface ModelChoice {
  value: string;
  name: string;
  group?: string | null;
}

/** Its own group; else the provider in front of the name's last "/", else the value's first "/". */
export function modelGroupOf(choice: ModelChoice): string {
  if (choice.group) return choice.group;
  const slash = choice.name.lastIndexOf("/");
  if (slash > 0) return choice.name.slice(0, slash);
  const valueSlash = choice.value.indexOf("/");
  if (valueSlash > 0) return choice.value.slice(0, valueSlash);
  return "Models";
}

/** The name without its provider prefix. */
export function modelDisplayName(choice: Pick<ModelChoice, "name">): string {
  const slash = choice.name.lastIndexOf("/");
  return slash === -1 ? choice.name : choice.name.slice(slash + 1).trim();
}

/** Groups in the order of their first model; models keep their order inside a group. */
export function groupModels<T extends ModelChoice>(choices: readonly T[]): { group: string; items: T[] }[] {
  return [...groupBy(choices, modelGroupOf)].map(([group, items]) => ({ group, items }));
}
