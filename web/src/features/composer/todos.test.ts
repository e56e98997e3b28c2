import { describe, expect, it } from "vitest";

import { currentTodoIndex } from "./todos";

const list = (...statuses: string[]) => statuses.map((status, i) => ({ content: `item ${i}`, status, priority: "medium" }));

describe("currentTodoIndex", () => {
  it.each([
    [list("completed", "pending", "in_progress"), 2],
    [list("completed", "pending", "pending"), 1],
    [list("completed", "cancelled"), -1],
    [list(), -1],
    [list("in_progress", "in_progress"), 0],
  ])("%j is on %i", (todos, index) => {
    expect(currentTodoIndex(todos)).toBe(index);
  });
});
