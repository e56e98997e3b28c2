// The Config tab: what the workspace's OpenCode server runs besides the
// agent, a switch per MCP server, and the engine's restart and log.
import { FileTextIcon, RotateCwIcon } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";

import { CoreApi } from "@/core/api";
import { cn } from "@/lib/cn";
import { Button } from "@/ui/button";
import { EmptyState } from "@/ui/empty-state";
import { SectionHeading } from "@/ui/section-heading";
import { Switch } from "@/ui/switch";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/ui/tooltip";

import { mcpSwitchOn, readToolsStatus, statusTone, type ToolLists } from "./tools-status";

const DOT = { ok: "bg-additions", bad: "bg-deletions", off: "bg-muted-foreground/40", other: "bg-warning" } as const;

export function ToolStatusDot({ status }: { status: string }) {
  return <span aria-hidden className={cn("size-2 shrink-0 rounded-full", DOT[statusTone(status)])} />;
}

function Section({ title, count, children }: { title: string; count: number; children: ReactNode }) {
  return (
    <section aria-label={title} className="flex flex-col gap-1">
      <div className="flex items-center gap-2 px-3">
        <SectionHeading>{title}</SectionHeading>
        {count > 0 && <span className="rounded-full bg-muted px-1.5 text-[10px] leading-4 text-muted-foreground">{count}</span>}
      </div>
      {children}
    </section>
  );
}

const placeholder = "px-3 py-1 text-xs text-muted-foreground";

export function ConfigTab({ workspaceId, onRestart }: { workspaceId: string; onRestart: () => void }) {
  const [lists, setLists] = useState<ToolLists>({ mcp: [], lsp: [] });
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [applying, setApplying] = useState<string | null>(null);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // Loads may overlap (a switch flipped during one): the answer that comes last wins.
  const load = useCallback(async () => {
    setLoading(true);
    setError(null);
    try {
      const status = await CoreApi.workspaceTools(workspaceId);
      if (mounted.current) setLists(readToolsStatus(status));
    } catch (e) {
      if (mounted.current) {
        setError(String(e));
        setLists({ mcp: [], lsp: [] });
      }
    } finally {
      if (mounted.current) setLoading(false);
    }
  }, [workspaceId]);

  useEffect(() => {
    void load();
  }, [load]);

  async function flip(name: string, on: boolean) {
    setApplying(name);
    try {
      await (on ? CoreApi.mcpConnect(workspaceId, name) : CoreApi.mcpDisconnect(workspaceId, name));
      await load();
    } catch {
      // The switch falls back to the state the server last listed.
    } finally {
      if (mounted.current) setApplying((current) => (current === name ? null : current));
    }
  }

  async function openLog() {
    try {
      const path = await CoreApi.logPath();
      if (path) await CoreApi.openExternal(path, null);
    } catch {
      // Nothing to show: the log is a convenience.
    }
  }

  return (
    <div className="flex h-full min-h-0 flex-col">
      <div className="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto py-3">
        {error !== null && (
          <Tooltip>
            <TooltipTrigger asChild>
              <p className="line-clamp-3 px-3 text-xs break-words text-destructive">
                Couldn't reach the engine server: {error}
              </p>
            </TooltipTrigger>
            <TooltipContent className="max-w-md break-words">{error}</TooltipContent>
          </Tooltip>
        )}
        <Section title="MCP servers" count={lists.mcp.length}>
          {lists.mcp.length === 0 ? (
            <p className={placeholder}>{loading ? "Loading…" : "No MCP servers configured."}</p>
          ) : (
            <ul>
              {lists.mcp.map((server) => (
                <li key={server.name} className="flex h-8 items-center gap-2 px-3 text-xs">
                  <ToolStatusDot status={server.status} />
                  <Tooltip>
                    <TooltipTrigger asChild>
                      <span className="min-w-0 truncate">{server.name}</span>
                    </TooltipTrigger>
                    <TooltipContent className="max-w-md break-words">{server.error ?? server.status}</TooltipContent>
                  </Tooltip>
                  <span className="shrink-0 text-[11px] text-muted-foreground">{server.status}</span>
                  <Switch
                    aria-label={server.name}
                    className="ml-auto"
                    checked={mcpSwitchOn(server.status)}
                    disabled={applying === server.name}
                    onCheckedChange={(on) => void flip(server.name, on)}
                  />
                </li>
              ))}
            </ul>
          )}
        </Section>
        <Section title="Language servers" count={lists.lsp.length}>
          {lists.lsp.length === 0 ? (
            <p className={placeholder}>{loading ? "Loading…" : "No LSP servers running."}</p>
          ) : (
            <ul>
              {lists.lsp.map((server) => (
                <li key={server.id} className="flex h-7 items-center gap-2 px-3 text-xs">
                  <ToolStatusDot status={server.status} />
                  <span className="min-w-0 truncate">{server.id}</span>
                  {server.status !== "" && <span className="shrink-0 text-[11px] text-muted-foreground">{server.status}</span>}
                </li>
              ))}
            </ul>
          )}
        </Section>
        {!loading && lists.mcp.length === 0 && lists.lsp.length === 0 && (
          <EmptyState>Runtime tools appear here when the engine's server is reachable.</EmptyState>
        )}
      </div>
      <div className="flex shrink-0 flex-col gap-1.5 border-t p-3">
        <Button variant="outline" size="sm" className="w-full" onClick={onRestart}>
          <RotateCwIcon />
          Restart engine
        </Button>
        <Button variant="ghost" size="sm" className="w-full text-muted-foreground" onClick={() => void openLog()}>
          <FileTextIcon />
          Open debug log
        </Button>
      </div>
    </div>
  );
}
