import type { Todo } from "@/core/chat-types";

/** What the agent is on: the first item under way, else the first still waiting. */
export function currentTodoIndex(todos: readonly Todo[]): number {
  const running = todos.findIndex((t) => t.status === "in_progress");
  return running !== -1 ? running : todos.findIndex((t) => t.status === "pending");
}
