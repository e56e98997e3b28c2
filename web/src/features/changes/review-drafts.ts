// The comment boxes open in the diff view, with what was typed in them.
import { useMemo, useRef, useState } from "react";

import type { CommentTarget } from "@/ui/diff/diff-layout";

/** A comment being written: the line its box is open on, and the text typed so far. */
export interface Draft {
  target: CommentTarget;
  text: string;
}

/** At most one box per file; reading and writing it draws nothing. */
export interface DraftBook {
  get(file: string): Draft | undefined;
  /** Opens the file's box on a line; text already typed in it moves along. */
  open(file: string, target: CommentTarget): void;
  write(file: string, text: string): void;
  close(file: string): void;
}

const holdsText = (draft: Draft | undefined) => draft !== undefined && draft.text.trim() !== "";

/**
 * The drafts outlive their cards: a card leaves the view when the scope
 * narrows, closes by its chevron, or goes with the view itself, and its box
 * comes back with it. Only adding the comment or Escape ends a draft.
 * `written` (the files whose box holds text) changes only when a box gains
 * its first character or loses its last, so typing redraws nothing else.
 */
export function useDraftBook(): { drafts: DraftBook; written: ReadonlySet<string> } {
  const book = useRef(new Map<string, Draft>());
  const [written, setWritten] = useState<ReadonlySet<string>>(new Set());

  const drafts = useMemo<DraftBook>(() => {
    const put = (file: string, draft: Draft | undefined) => {
      const had = holdsText(book.current.get(file));
      if (draft) book.current.set(file, draft);
      else book.current.delete(file);
      if (had === holdsText(draft)) return;
      setWritten((files) => {
        const next = new Set(files);
        if (had) next.delete(file);
        else next.add(file);
        return next;
      });
    };
    return {
      get: (file) => book.current.get(file),
      open: (file, target) => put(file, { target, text: book.current.get(file)?.text ?? "" }),
      write: (file, text) => {
        const draft = book.current.get(file);
        if (draft) put(file, { ...draft, text });
      },
      close: (file) => put(file, undefined),
    };
  }, []);

  return { drafts, written };
}
