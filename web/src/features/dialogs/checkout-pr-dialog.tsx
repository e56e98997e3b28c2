import { GitForkIcon, LoaderCircleIcon } from "lucide-react";
import { useEffect, useState } from "react";

import { CoreApi } from "@/core/api";
import type { ProjectView, Workspace } from "@/core/types";
import { notifyFailure } from "@/lib/notify";
import { useSingleFlight } from "@/lib/single-flight";
import { AccountAvatar } from "@/ui/account-avatar";
import { Command, CommandEmpty, CommandGroup, CommandInput, CommandItem, CommandList } from "@/ui/command";
import { Dialog, DialogContent, DialogHeader, DialogTitle } from "@/ui/dialog";

import { asPrSummaries, groupPrs, type PrSummary } from "./pr-summary";
import { useMounted } from "./use-mounted";

export interface CheckoutPrDialogProps {
  project: ProjectView;
  /** Runs for a check-out that finishes after the dialog was closed too. */
  onCreated: (workspace: Workspace) => void;
  onClose: () => void;
}

function Spinner() {
  return <LoaderCircleIcon className="size-4 animate-spin motion-reduce:animate-none" />;
}

function PrItem({ pr, disabled, onPick }: { pr: PrSummary; disabled: boolean; onPick: () => void }) {
  return (
    <CommandItem value={`${pr.number} ${pr.title} ${pr.author}`} disabled={disabled} onSelect={onPick} className="items-start">
      <span className="mt-px min-w-9 shrink-0 font-mono text-[11px] text-muted-foreground tabular-nums">#{pr.number}</span>
      <span className="flex min-w-0 flex-1 flex-col gap-0.5">
        <span className="flex min-w-0 items-center gap-1">
          <span className="min-w-0 truncate">{pr.title}</span>
          {pr.isFork && <GitForkIcon role="img" aria-label="from a fork" className="size-3.5 text-muted-foreground" />}
        </span>
        <span className="flex min-w-0 items-center gap-1 text-xs text-muted-foreground">
          <AccountAvatar account={{ login: pr.author, avatarUrl: pr.authorAvatar }} size={14} />
          <span className="truncate">
            @{pr.author} · {pr.headRef}
          </span>
        </span>
      </span>
    </CommandItem>
  );
}

/** "From pull request…": one of the project's open pull requests, checked out into a new worktree. */
export function CheckoutPrDialog({ project, onCreated, onClose }: CheckoutPrDialogProps) {
  const [prs, setPrs] = useState<PrSummary[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [checkingOut, setCheckingOut] = useState(false);
  const mounted = useMounted();

  useEffect(() => {
    let current = true;
    setPrs(null);
    setError(null);
    CoreApi.listProjectPrs(project.id).then(
      (list) => current && setPrs(asPrSummaries(list)),
      (e) => current && setError(String(e)),
    );
    return () => {
      current = false;
    };
  }, [project.id]);

  // One check-out at a time, whichever pull request the second pick names.
  const pick = useSingleFlight(async (number: number) => {
    setCheckingOut(true);
    let workspace: Workspace;
    try {
      workspace = await CoreApi.createWorkspaceFromPr(project.id, number);
    } catch (e) {
      notifyFailure("Could not check out PR", e);
      if (mounted.current) setCheckingOut(false);
      return;
    }
    onCreated(workspace);
    if (mounted.current) onClose();
  });

  let body;
  if (error !== null) body = <p className="py-8 text-center text-sm text-muted-foreground">{error}</p>;
  else if (prs === null)
    body = (
      <p className="flex items-center justify-center gap-2 py-8 text-sm text-muted-foreground">
        <Spinner />
        Loading pull requests…
      </p>
    );
  else
    body = (
      <>
        <Command className="rounded-lg border bg-transparent">
          <CommandInput autoFocus placeholder="Search PRs by title, number, or author…" aria-label="Search pull requests" />
          <CommandList className="max-h-80">
            <CommandEmpty>No open pull requests.</CommandEmpty>
            {groupPrs(prs).map((group) => (
              <CommandGroup key={group.heading} heading={group.heading}>
                {group.prs.map((pr) => (
                  <PrItem key={pr.number} pr={pr} disabled={checkingOut} onPick={() => void pick(pr.number)} />
                ))}
              </CommandGroup>
            ))}
          </CommandList>
        </Command>
        {checkingOut && (
          <p role="status" className="flex items-center gap-2 text-sm text-muted-foreground">
            <Spinner />
            Checking out…
          </p>
        )}
      </>
    );

  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent className="max-w-lg" aria-describedby={undefined}>
        <DialogHeader>
          <DialogTitle>Check out a pull request · {project.name}</DialogTitle>
        </DialogHeader>
        {body}
      </DialogContent>
    </Dialog>
  );
}
