import { GitBranchIcon, SparklesIcon } from "lucide-react";
import { useEffect, useState } from "react";

import { CoreApi } from "@/core/api";
import type { ProjectView, Workspace } from "@/core/types";
import { notifyFailure } from "@/lib/notify";
import { useSingleFlight } from "@/lib/single-flight";
import { Button } from "@/ui/button";
import { Command, CommandEmpty, CommandInput, CommandItem, CommandList } from "@/ui/command";
import { Dialog, DialogContent, DialogFooter, DialogHeader, DialogTitle } from "@/ui/dialog";
import { Label } from "@/ui/label";
import { Textarea } from "@/ui/textarea";

import { useMounted } from "./use-mounted";

export interface NewWorkspaceDialogProps {
  project: ProjectView;
  /** Runs for a workspace created after the dialog was closed too. */
  onCreated: (workspace: Workspace) => void;
  onClose: () => void;
}

/** "From branch…": a worktree forked from a chosen branch, with the first message it is given. */
export function NewWorkspaceDialog({ project, onCreated, onClose }: NewWorkspaceDialogProps) {
  const [branches, setBranches] = useState<string[]>([]);
  const [chosen, setChosen] = useState(project.default_branch ?? "");
  const [prompt, setPrompt] = useState(project.prompts.init_workspace ?? "");
  const [creating, setCreating] = useState(false);
  const mounted = useMounted();

  useEffect(() => {
    let current = true;
    CoreApi.listBranches(project.id).then(
      (list) => {
        if (!current) return;
        setBranches(list);
        if (list.length > 0) setChosen((c) => c || list[0]!);
      },
      (error) => current && notifyFailure("Could not list branches", error),
    );
    return () => {
      current = false;
    };
  }, [project.id]);

  const create = useSingleFlight(async () => {
    if (chosen === "") return;
    setCreating(true);
    let workspace: Workspace;
    try {
      workspace = await CoreApi.createWorkspace(project.id, chosen, prompt.trim() || null);
    } catch (error) {
      notifyFailure("Could not create workspace", error);
      if (mounted.current) setCreating(false);
      return;
    }
    onCreated(workspace);
    // Closed already: the slot may hold another project's dialog by now.
    if (mounted.current) onClose();
  });

  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent className="max-w-md" aria-describedby={undefined}>
        <DialogHeader>
          <DialogTitle>New workspace in {project.name}</DialogTitle>
        </DialogHeader>
        <div className="flex flex-col gap-1.5">
          <Label id="from-branch-label" className="text-xs text-muted-foreground">
            From branch
          </Label>
          <Command aria-labelledby="from-branch-label" className="rounded-lg border bg-transparent">
            <CommandInput placeholder="Search or enter a branch…" aria-label="Search branches" />
            <CommandList className="max-h-60">
              <CommandEmpty>No branches.</CommandEmpty>
              {branches.map((branch) => (
                <CommandItem key={branch} value={branch} checked={branch === chosen} onSelect={() => setChosen(branch)}>
                  <GitBranchIcon className="text-muted-foreground" />
                  <span className="min-w-0 truncate font-mono text-xs">{branch}</span>
                </CommandItem>
              ))}
            </CommandList>
          </Command>
        </div>
        <div className="flex flex-col gap-1.5">
          <Label htmlFor="initial-prompt" className="text-xs text-muted-foreground">
            <SparklesIcon className="size-3.5" />
            Initial prompt (optional)
          </Label>
          <Textarea
            id="initial-prompt"
            className="min-h-20"
            placeholder="e.g. Run nvm use 22 and npm install"
            value={prompt}
            onChange={(e) => setPrompt(e.target.value)}
          />
        </div>
        <DialogFooter>
          <Button variant="outline" onClick={onClose}>
            Cancel
          </Button>
          <Button disabled={creating || chosen === ""} onClick={() => void create()}>
            {creating ? "Creating…" : "Create workspace"}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
