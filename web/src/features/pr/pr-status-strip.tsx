// The pull request of a worktree, above its chat: number, checks, the
// auto-fix run and the auto-fix mode. Its data comes from `workspace:pr`
// through the store; it has no refresh of its own.
import { GitPullRequestIcon, LoaderCircleIcon, SparklesIcon } from "lucide-react";
import { useEffect, useState } from "react";

import { CoreApi } from "@/core/api";
import type { AutofixMode, PrStatus, Workspace } from "@/core/types";
import { cn } from "@/lib/cn";
import { useWorkspaceStatus } from "@/stores/workspace-status-store";
import { HoverCard, HoverCardContent, HoverCardTrigger } from "@/ui/hover-card";
import { Popover, PopoverContent, PopoverTrigger } from "@/ui/popover";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/ui/tooltip";

import { CheckBucketIcon } from "./check-bucket-icon";
import { AUTOFIX_MODE_OPTIONS, autofixNotice, checksSummary, isWebUrl } from "./pr-text";

export interface PrStatusStripProps {
  workspace: Workspace;
}

function ChecksList({ status }: { status: PrStatus }) {
  return (
    <>
      <p className="px-1 pb-1 font-medium">Checks</p>
      {status.checks.length === 0 ? (
        <p className="px-1 py-1 text-muted-foreground">No checks reported.</p>
      ) : (
        <ul aria-label="Checks" className="flex flex-col">
          {status.checks.map((check, i) => {
            const url = isWebUrl(check.url) ? check.url : isWebUrl(status.url) ? status.url : undefined;
            return (
              <li key={`${check.name}-${i}`}>
                <a
                  href={url}
                  className="flex items-center gap-1.5 rounded-md px-1 py-1 outline-none hover:bg-muted focus-visible:bg-muted"
                >
                  <CheckBucketIcon bucket={check.bucket} />
                  <span className="min-w-0 truncate">{check.name}</span>
                  {check.workflow && (
                    <span className="ml-auto shrink-0 text-[11px] text-muted-foreground">{check.workflow}</span>
                  )}
                </a>
              </li>
            );
          })}
        </ul>
      )}
    </>
  );
}

const cardLook = "w-72 p-2 text-xs";

/**
 * The checks summary shows the list in a hover card to the pointer. A hover card's links cannot
 * take the focus, so pressing the summary (Enter from the keyboard) opens the same list as a
 * popover, focus inside, which Escape closes back onto the summary.
 */
function ChecksCard({ status }: { status: PrStatus }) {
  const [hovered, setHovered] = useState(false);
  const [pressed, setPressed] = useState(false);
  return (
    <Popover open={pressed} onOpenChange={setPressed}>
      <HoverCard openDelay={120} open={hovered && !pressed} onOpenChange={setHovered}>
        {/* The card is the pointer's; focus gets the popover on Enter, and no card that Escape seems not to close. */}
        <HoverCardTrigger asChild onFocus={(event) => event.preventDefault()}>
          <PopoverTrigger asChild>
            <button
              type="button"
              className="flex items-center gap-1 rounded-sm outline-none hover:text-foreground focus-visible:ring-2 focus-visible:ring-ring/50"
            >
              <CheckBucketIcon bucket={status.rollup} />
              {checksSummary(status)}
            </button>
          </PopoverTrigger>
        </HoverCardTrigger>
        <HoverCardContent side="bottom" align="start" className={cardLook}>
          <ChecksList status={status} />
        </HoverCardContent>
      </HoverCard>
      <PopoverContent side="bottom" align="start" aria-label="Checks" className={cardLook}>
        <ChecksList status={status} />
      </PopoverContent>
    </Popover>
  );
}

function ModeControl({ mode, onModeChange }: { mode: AutofixMode; onModeChange: (mode: AutofixMode) => void }) {
  return (
    <div role="group" aria-label="Auto-fix mode" className="ml-auto flex shrink-0 items-center rounded-md border p-0.5">
      {AUTOFIX_MODE_OPTIONS.map((option) => (
        <Tooltip key={option.value}>
          <TooltipTrigger asChild>
            <button
              type="button"
              aria-pressed={mode === option.value}
              onClick={() => onModeChange(option.value)}
              className={cn(
                "flex h-5 items-center gap-1 rounded-sm px-1.5 text-[11px] font-medium text-muted-foreground outline-none transition-colors hover:text-foreground focus-visible:ring-2 focus-visible:ring-ring/50",
                mode === option.value && "bg-primary text-primary-foreground hover:text-primary-foreground",
              )}
            >
              {option.value === "super" && <SparklesIcon aria-hidden className="size-3" />}
              {option.label}
            </button>
          </TooltipTrigger>
          <TooltipContent>{option.hint}</TooltipContent>
        </Tooltip>
      ))}
    </div>
  );
}

/** The pull request of a worktree with its checks and the auto-fix switch. */
export function PrStatusStrip({ workspace }: PrStatusStripProps) {
  const { prStatusOf, prByWorkspace } = useWorkspaceStatus();
  const { status, phase, attempts } = prStatusOf(workspace.id, workspace.kind === "Worktree");
  const payloadMode = prByWorkspace[workspace.id]?.mode;
  const recordMode = workspace.autofix_mode;
  const initial: AutofixMode = payloadMode ?? recordMode ?? "off";
  const [mode, setMode] = useState<AutofixMode>(initial);

  // The core answers a mode change with a payload that carries it; that, or
  // another workspace, sets the selection again.
  useEffect(() => setMode(initial), [workspace.id, payloadMode, recordMode]);

  if (!status) return null;

  const changeMode = (next: AutofixMode) => {
    setMode(next);
    void CoreApi.setAutofixMode(workspace.id, next).catch(() => {});
  };
  const notice = autofixNotice(phase, mode, attempts);

  return (
    <div
      role="region"
      aria-label="Pull request"
      className="flex h-8 shrink-0 items-center gap-3 border-b bg-card/40 px-4 text-xs text-muted-foreground"
    >
      <GitPullRequestIcon aria-hidden className="size-3.5 shrink-0" />
      {isWebUrl(status.url) ? (
        <a href={status.url} className="font-medium text-foreground hover:underline">
          #{status.number}
        </a>
      ) : (
        <span className="font-medium text-foreground">#{status.number}</span>
      )}
      <ChecksCard status={status} />
      {notice && (
        <span
          className={cn(
            "flex min-w-0 items-center gap-1 truncate",
            notice.tone === "warning" ? "text-warning" : "text-destructive",
          )}
        >
          {notice.spinning && <LoaderCircleIcon aria-hidden className="size-3 shrink-0 animate-spin motion-reduce:animate-none" />}
          {notice.text}
        </span>
      )}
      <ModeControl mode={mode} onModeChange={changeMode} />
    </div>
  );
}
