// Discarding cannot be undone: the file goes back to its last commit, or is
// deleted when the last commit does not hold it; a renamed file is deleted at
// its new path and its old one comes back. The user confirms first.
import type { FileChange } from "@/core/types";
import { Button } from "@/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "@/ui/dialog";

export function DiscardDialog({
  change,
  open,
  onOpenChange,
  onConfirm,
}: {
  change: FileChange;
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onConfirm: () => void;
}) {
  const outcome =
    change.status === "renamed"
      ? "is deleted at this new path, and the file it was renamed from goes back to its last committed state."
      : change.status === "untracked" || change.status === "added"
        ? "is not in the last commit and will be deleted."
        : "goes back to its last committed state.";
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className="max-w-sm" showCloseButton={false}>
        <DialogHeader>
          <DialogTitle>Discard changes?</DialogTitle>
          <DialogDescription>
            <span className="font-mono break-all text-foreground">{change.path}</span>{" "}
            {outcome} This cannot be undone.
          </DialogDescription>
        </DialogHeader>
        <DialogFooter>
          <Button variant="outline" onClick={() => onOpenChange(false)}>
            Cancel
          </Button>
          <Button variant="destructive" onClick={onConfirm}>
            Discard
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
