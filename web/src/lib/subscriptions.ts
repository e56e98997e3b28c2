/** The action that ends a subscription. */
export type Unsubscribe = () => void;

/**
 * Holds the subscriptions one owner (a store's effect) asked for, each live once its promise
 * resolves, and returns the action that ends them all: those live by then at once, and any that
 * goes live later as soon as it does, so none outlives an owner that went away before it was
 * live. A subscription that could not be made is left alone.
 */
export function keepSubscriptions(pending: Iterable<Promise<Unsubscribe>>): Unsubscribe {
  let ended = false;
  const live: Unsubscribe[] = [];
  for (const subscription of pending)
    void subscription.then(
      (unsubscribe) => (ended ? unsubscribe() : void live.push(unsubscribe)),
      () => {},
    );
  return () => {
    ended = true;
    for (const unsubscribe of live.splice(0)) unsubscribe();
  };
}
