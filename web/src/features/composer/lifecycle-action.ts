/** A workspace action the lifecycle button hands to the chat, which sends it once idle. */
export interface LifecycleAction {
  kind: "commit" | "merge" | "push";
  prompt: string;
  display: string;
}
