import type { Workspace } from "@/core/types";

/** How a workspace is named wherever it is listed. */
export function workspaceLabel(ws: Pick<Workspace, "name" | "branch" | "kind">): string {
  if (ws.name) return ws.name;
  if (ws.branch) return ws.branch;
  return ws.kind === "QuickChat" ? "Quick chat" : "workspace";
}
