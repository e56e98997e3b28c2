export interface AddAccountDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
}

/** Signs a GitHub account in, by device code or by token. */
export function AddAccountDialog(_: AddAccountDialogProps) {
  return null;
}
