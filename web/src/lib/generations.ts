/** True while no later start has come: an answer for it is still wanted. */
export type Generation = () => boolean;

/**
 * Counts the starts of one thing that may overlap (a load, a sign-in): each start makes every
 * generation taken before it stale, so an answer that comes back for one of those is known to be
 * older than what the latest start will bring.
 */
export function generations() {
  let current = 0;
  const at = (mine: number): Generation => () => mine === current;
  return {
    /** Starts a new generation, making every earlier one stale, and returns it. */
    next: (): Generation => at(++current),
    /** The generation under way now, stale at the next start. */
    now: (): Generation => at(current),
  };
}
