import { describe, expect, it } from "vitest";

import { formatAge } from "./format-age";

const NOW = 1_700_000_000_000;
const SECOND = 1000;

describe("formatAge", () => {
  it.each([
    [0, "just now"],
    [30 * SECOND, "just now"],
    [59.4 * SECOND, "just now"],
    // Rounded, not truncated: 59.5 s is a minute, 90 s two.
    [59.5 * SECOND, "1m ago"],
    [90 * SECOND, "2m ago"],
    [59 * 60 * SECOND, "59m ago"],
    [59.5 * 60 * SECOND, "1h ago"],
    [90 * 60 * SECOND, "2h ago"],
    [23 * 3600 * SECOND, "23h ago"],
    [23.5 * 3600 * SECOND, "1d ago"],
    [36 * 3600 * SECOND, "2d ago"],
    // A clock that runs behind the core's never gives a negative age.
    [-5 * 60 * SECOND, "just now"],
  ])("%d ms ago reads %s", (age, label) => {
    expect(formatAge(NOW - age, NOW)).toBe(label);
  });
});
