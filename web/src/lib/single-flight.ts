import { useCallback, useRef } from "react";

/**
 * An action that starts once per press: a call made while an earlier one with
 * the same key still runs does nothing and resolves `idle` (a double click
 * would otherwise create two workspaces). The key tells apart the controls one
 * action serves, so that starting in one project does not hold back another.
 * The guard is held in a ref, not in state, because the second click of a
 * double click can come before the first one's redraw.
 */
export function useSingleFlight<A extends unknown[], R, I = undefined>(
  action: (...args: A) => Promise<R>,
  options: { key?: (...args: A) => string; idle?: I } = {},
): (...args: A) => Promise<R | I> {
  const running = useRef(new Set<string>());
  const latest = useRef({ action, options });
  latest.current = { action, options };
  return useCallback(async (...args: A) => {
    const { action, options } = latest.current;
    const key = options.key?.(...args) ?? "";
    if (running.current.has(key)) return options.idle as I;
    running.current.add(key);
    try {
      return await action(...args);
    } finally {
      running.current.delete(key);
    }
  }, []);
}
