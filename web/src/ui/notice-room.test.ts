import { describe, expect, it } from "vitest";

import { clearBottom, NOTICE_EDGE } from "./notice-room";

// A window of 1280x820, the stack's column from x 888 (with the close button's room) to 1256.
const box = (left: number, top: number, right: number, bottom: number) => new DOMRect(left, top, right - left, bottom - top);

describe("clearBottom", () => {
  it.each([
    ["nothing kept: the usual place", [], 0, NOTICE_EDGE],
    ["a session's composer under the column: above it, with room", [box(300, 690, 1240, 800)], 120, 142],
    ["the same composer with no notice shown yet", [box(300, 690, 1240, 800)], 0, 142],
    ["a composer left of the column, as at 1920 wide in a 1280 one's place", [box(300, 690, 870, 800)], 120, NOTICE_EDGE],
    ["a composer just short of the close button's room is under it", [box(300, 690, 890, 800)], 120, 142],
    ["Home's composer high above the stack leaves it where it is", [box(460, 250, 1084, 352)], 120, NOTICE_EDGE],
    ["Home's composer within reach of a stack that fits above it lifts it", [box(460, 450, 1084, 552)], 300, 382],
    ["Home's composer high up with no room above it for the stack leaves it be", [box(460, 250, 1084, 352)], 500, NOTICE_EDGE],
    ["a session's composer lifts even a stack taller than the room above it", [box(300, 690, 1240, 800)], 800, 142],
    ["a composer not shown counts for nothing", [new DOMRect(0, 0, 0, 0)], 120, NOTICE_EDGE],
    ["the highest of several wins", [box(300, 690, 1240, 800), box(900, 600, 1200, 700)], 120, 232],
  ])("%s", (_, boxes, stack, bottom) => {
    expect(clearBottom(boxes, 1280, 820, stack)).toBe(bottom);
  });
});
