// The transcript's spacing by the `chatDensity` preference, in pixels.
export interface Density {
  /** Top and bottom padding of assistant and system rows. */
  rowPad: number;
  /** Top and bottom margin of user rows. */
  userMargin: number;
  /** Top and bottom padding of a user bubble. */
  bubblePad: number;
  /** Between the parts of one row. */
  gap: number;
}

const DENSITIES: Record<string, Density> = {
  tight: { rowPad: 4, userMargin: 4, bubblePad: 8, gap: 8 },
  loose: { rowPad: 12, userMargin: 12, bubblePad: 10, gap: 24 },
  roomy: { rowPad: 20, userMargin: 20, bubblePad: 12, gap: 40 },
};

/** An unknown value spaces like "loose". */
export function densityOf(pref: string): Density {
  return Object.hasOwn(DENSITIES, pref) ? DENSITIES[pref] : DENSITIES.loose;
}
