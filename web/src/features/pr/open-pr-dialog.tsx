// "Open a pull request": the core pushes the branch and opens the pull
// request; with uncommitted changes the user may commit them first.
import { ExternalLinkIcon, LoaderCircleIcon, TriangleAlertIcon } from "lucide-react";
import { useEffect, useId, useRef, useState, type FormEvent } from "react";
import { toast } from "sonner";

import { CoreApi } from "@/core/api";
import type { ProjectView, Workspace } from "@/core/types";
import { notifyFailure } from "@/lib/notify";
import { useSingleFlight } from "@/lib/single-flight";
import { workspaceLabel } from "@/lib/workspace-label";
import { useWorkspaceStatus } from "@/stores/workspace-status-store";
import { Button } from "@/ui/button";
import { Dialog, DialogContent, DialogFooter, DialogHeader, DialogTitle } from "@/ui/dialog";
import { Field } from "@/ui/field";
import { Input } from "@/ui/input";
import { Textarea } from "@/ui/textarea";

import { isWebUrl } from "./pr-text";

export interface OpenPrDialogProps {
  workspace: Workspace;
  project: ProjectView;
  open: boolean;
  onOpenChange: (open: boolean) => void;
}

function openPullRequest(url: string) {
  CoreApi.openExternal(url, null).catch((error) => notifyFailure("Could not open", error));
}

// Mounted afresh at every opening, so title, description and the working flag start anew.
function OpenPrForm({ workspace, onClose }: { workspace: Workspace; onClose: () => void }) {
  const { diffStats } = useWorkspaceStatus();
  const [title, setTitle] = useState(() => workspaceLabel(workspace));
  const [body, setBody] = useState("");
  const [working, setWorking] = useState(false);
  const titleId = useId();
  const bodyId = useId();
  const uncommitted = (diffStats[workspace.id]?.files ?? 0) > 0;
  const trimmed = title.trim();
  const disabled = working || trimmed === "";
  // Closed while the core worked: the notices still show, but a later opening is not closed by this one.
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // Either button, pressed again while the first press works, opens no second pull request.
  const submit = useSingleFlight(async (commitFirst: boolean) => {
    if (trimmed === "") return;
    setWorking(true);
    try {
      if (commitFirst) await CoreApi.commitWorkspace(workspace.id, trimmed);
      const result = await CoreApi.createWorkspacePr(workspace.id, trimmed, body);
      const url = result?.url;
      toast.success("Pull request opened", isWebUrl(url) ? { action: { label: "Open", onClick: () => openPullRequest(url) } } : {});
      if (mounted.current) onClose();
    } catch (error) {
      notifyFailure("Could not open PR", error);
      if (mounted.current) setWorking(false);
    }
  });

  const onSubmit = (e: FormEvent) => {
    e.preventDefault();
    void submit(false);
  };

  return (
    <form onSubmit={onSubmit} className="grid gap-4">
      <DialogHeader>
        <DialogTitle>Open a pull request</DialogTitle>
      </DialogHeader>
      <Field label="Title" htmlFor={titleId}>
        <Input id={titleId} autoFocus value={title} onChange={(e) => setTitle(e.target.value)} />
      </Field>
      <Field label="Description (optional)" htmlFor={bodyId}>
        <Textarea
          id={bodyId}
          value={body}
          onChange={(e) => setBody(e.target.value)}
          placeholder="What changed and why…"
          className="min-h-[100px]"
        />
      </Field>
      <p className="text-xs text-muted-foreground">
        Opens against <span className="font-mono text-foreground">{workspace.base_branch || "main"}</span>.
      </p>
      {uncommitted && (
        <div role="note" className="flex gap-2 rounded-lg border border-warning/40 bg-warning/10 p-2.5 text-xs text-warning">
          <TriangleAlertIcon aria-hidden className="mt-px size-3.5 shrink-0" />
          You have uncommitted changes — they won't be in the PR unless you commit them first.
        </div>
      )}
      <DialogFooter>
        <Button type="button" variant="ghost" onClick={onClose}>
          Cancel
        </Button>
        {uncommitted && (
          <Button type="button" variant="outline" disabled={disabled} onClick={() => void submit(true)}>
            Commit &amp; open PR
          </Button>
        )}
        <Button type="submit" disabled={disabled}>
          {working ? <LoaderCircleIcon className="animate-spin motion-reduce:animate-none" /> : <ExternalLinkIcon />}
          Open PR
        </Button>
      </DialogFooter>
    </form>
  );
}

/** "Open a pull request": push the branch and open the pull request, committing first if asked. */
export function OpenPrDialog({ workspace, open, onOpenChange }: OpenPrDialogProps) {
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className="max-w-[28rem]" aria-describedby={undefined}>
        <OpenPrForm workspace={workspace} onClose={() => onOpenChange(false)} />
      </DialogContent>
    </Dialog>
  );
}
