/** How a workspace is named wherever it is listed. */
export function workspaceLabel(ws: { name: string | null; branch: string | null; kind: string }): string {
  if (ws.name) return ws.name;
  if (ws.branch) return ws.branch;
  return ws.kind === "QuickChat" ? "Quick chat" : "workspace";
}
