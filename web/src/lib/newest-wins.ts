/**
 * Runs overlapping loads of one thing and hands on only answers newer than the last one handed
 * on: an answer that comes back after a later load's is dropped (resolving to false), since what
 * it read is older.
 */
export function newestWins<T>(load: () => Promise<T>, apply: (value: T) => void): () => Promise<boolean> {
  let asked = 0;
  let applied = 0;
  return async () => {
    const mine = ++asked;
    const value = await load();
    if (mine < applied) return false;
    applied = mine;
    apply(value);
    return true;
  };
}
