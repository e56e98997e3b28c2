// The Config tab's view of a workspace's OpenCode server: its MCP servers and
// language servers, checked as they come from the core.
import type { ToolsStatus } from "@/core/types";

export interface McpStatus {
  name: string;
  status: string;
  error: string | null;
}

export interface LspStatus {
  id: string;
  status: string;
}

export interface ToolLists {
  mcp: McpStatus[];
  lsp: LspStatus[];
}

const text = (v: unknown): v is string => typeof v === "string";

export function readToolsStatus(value: ToolsStatus | null): ToolLists {
  const mcp: McpStatus[] = [];
  const lsp: LspStatus[] = [];
  for (const m of Array.isArray(value?.mcp) ? value.mcp : [])
    if (m && typeof m === "object" && !Array.isArray(m) && text(m.name))
      mcp.push({ name: m.name, status: text(m.status) ? m.status : "unknown", error: text(m.error) ? m.error : null });
  for (const l of Array.isArray(value?.lsp) ? value.lsp : [])
    if (l && typeof l === "object" && !Array.isArray(l) && text(l.id))
      lsp.push({ id: l.id, status: text(l.status) ? l.status : "" });
  return { mcp, lsp };
}

export type StatusTone = "ok" | "bad" | "off" | "other";

export function statusTone(status: string): StatusTone {
  if (status === "connected" || status === "active" || status === "running") return "ok";
  if (status === "failed" || status === "error") return "bad";
  if (status === "disabled") return "off";
  return "other";
}

/** A server the OpenCode server reports as switched off or broken shows its switch off. */
export function mcpSwitchOn(status: string): boolean {
  return status !== "disabled" && status !== "failed" && status !== "error";
}
