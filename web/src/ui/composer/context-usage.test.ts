import { describe, expect, it } from "vitest";

import { ringState } from "./context-usage";

describe("ringState", () => {
  it.each([
    [{ used: 700, max: 1000 }, 70, "primary", false, "Context window · 700 / 1k tokens (70%)"],
    [{ used: 750, max: 1000 }, 75, "warning", true, "Context window · 750 / 1k tokens (75%)"],
    [{ used: 899, max: 1000 }, 90, "destructive", true, "Context window · 899 / 1k tokens (90%)"],
    [{ used: 950, max: 1000 }, 95, "destructive", true, "Context window · 950 / 1k tokens (95%)"],
    [{ used: 5000, max: 1000 }, 100, "destructive", true, "Context window · 5k / 1k tokens (100%)"],
    [{ used: 12_345, max: 200_000 }, 6, "primary", false, "Context window · 12k / 200k tokens (6%)"],
    [{ used: 999, max: 1500 }, 67, "primary", false, "Context window · 999 / 2k tokens (67%)"],
    [{ used: 10, max: 0 }, 0, "primary", false, "Context window · no usage reported yet"],
    [null, 0, "primary", false, "Context window · no usage reported yet"],
  ])("%j: %i%% %s", (info, percent, tone, showPercent, tooltip) => {
    expect(ringState(info)).toEqual({ known: !!info && info.max > 0, percent, tone, showPercent, tooltip });
  });
});
