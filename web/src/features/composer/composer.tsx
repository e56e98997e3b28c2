import type { ClipboardEvent, FocusEvent, KeyboardEvent, ReactNode } from "react";

/** An image waiting to be sent with the next message. */
export interface ComposerAttachment {
  id: string;
  mime: string;
  url: string;
  filename: string;
}

export interface ComposerProps {
  value: string;
  onChange: (value: string) => void;
  onKeyDown?: (event: KeyboardEvent<HTMLTextAreaElement>) => void;
  onPaste?: (event: ClipboardEvent<HTMLTextAreaElement>) => void;
  onBlur?: (event: FocusEvent<HTMLTextAreaElement>) => void;
  placeholder?: string;
  controls?: ReactNode;
  attachments?: ComposerAttachment[];
  onRemoveAttachment?: (id: string) => void;
  onAttachFiles?: (files: File[]) => void;
  busy?: boolean;
  canSend?: boolean;
  onSend?: () => void;
  onStop?: () => void;
  /** The ring is shown whenever the key is present, even as null. */
  context?: { used: number; max: number } | null;
  hint?: ReactNode;
  trailing?: ReactNode;
  frameClassName?: string;
}

/** The framed prompt box of the session chat and of Home. */
export function Composer({ value, onChange, placeholder }: ComposerProps) {
  return (
    <textarea
      value={value}
      placeholder={placeholder}
      onChange={(e) => onChange(e.target.value)}
      className="w-full rounded-xl border bg-card p-3 text-[15px]"
    />
  );
}
