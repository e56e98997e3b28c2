import { describe, expect, it } from "vitest";

import { densityOf } from "./density";

describe("densityOf", () => {
  it.each([
    ["tight", { rowPad: 4, userMargin: 4, bubblePad: 8, gap: 8 }],
    ["loose", { rowPad: 12, userMargin: 12, bubblePad: 10, gap: 24 }],
    ["roomy", { rowPad: 20, userMargin: 20, bubblePad: 12, gap: 40 }],
    ["cosy", { rowPad: 12, userMargin: 12, bubblePad: 10, gap: 24 }],
    ["toString", { rowPad: 12, userMargin: 12, bubblePad: 10, gap: 24 }],
  ])("%s", (pref, spacing) => {
    expect(densityOf(pref)).toEqual(spacing);
  });
});
