// The session screen's decisions that need no drawing: what the changes panel
// learns from the chat, how wide the panel is drawn, and when Escape is the
// panel's to take.
import type { AssistantEntry, Entry } from "@/core/chat-types";
import { CHANGES_PANEL_MIN_PX } from "@/lib/prefs";

/** The chat keeps this much width whenever the window allows. */
export const CHAT_MIN_PX = 360;

function newestAssistant(entries: readonly Entry[]): AssistantEntry | null {
  for (let i = entries.length - 1; i >= 0; i--) {
    const e = entries[i];
    if (e.type === "assistant") return e;
  }
  return null;
}

/**
 * The files the newest turn edited, whatever its status; null without a turn.
 * The list is the entry's own, so it keeps its identity while the turn streams.
 */
export function lastTurnFiles(entries: readonly Entry[]): string[] | null {
  return newestAssistant(entries)?.summary.filesEdited ?? null;
}

/** Changes whenever the newest turn advances; "" without a turn. */
export function diffNonceOf(entries: readonly Entry[]): string {
  const e = newestAssistant(entries);
  return e ? `${e.seq}:${e.status}:${e.summary.stepCount}` : "";
}

/** The widest the panel may be drawn in a body this wide. */
export function panelMaxWidth(bodyWidth: number): number {
  return Math.max(CHANGES_PANEL_MIN_PX, bodyWidth - CHAT_MIN_PX);
}

/** The drawn width: the chosen one, narrowed while the body's width is known. */
export function drawnPanelWidth(width: number, bodyWidth: number | null): number {
  return bodyWidth === null ? width : Math.min(width, panelMaxWidth(bodyWidth));
}

/** The width a drag gives with the pointer at `pointerX` in a body ending at `bodyRight`. */
export function draggedPanelWidth(pointerX: number, bodyRight: number, bodyWidth: number): number {
  return Math.min(Math.max(bodyRight - pointerX, CHANGES_PANEL_MIN_PX), panelMaxWidth(bodyWidth));
}

/** The changes toggle's badge: nothing without changed files, "*" above 9. */
export function changesBadge(files: number | undefined): string | null {
  if (!files || files < 1) return null;
  return files > 9 ? "*" : String(files);
}

/** The changes toggle's accessible name, which holds the badge's number as it is heard. */
export function changesToggleName(files: number | undefined): string {
  if (!files || files < 1) return "Toggle changes";
  const count = files > 9 ? "more than 9 changed files" : `${files} changed ${files === 1 ? "file" : "files"}`;
  return `Toggle changes, ${count}`;
}

const NOT_TEXT_INPUTS = new Set(["button", "checkbox", "color", "file", "hidden", "image", "radio", "range", "reset", "submit"]);

/** Whether a key typed with focus on `target` goes into text the user is editing. */
export function isTextEntryTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable || target.closest("[contenteditable]:not([contenteditable='false'])")) return true;
  if (target instanceof HTMLTextAreaElement) return true;
  return target instanceof HTMLInputElement && !NOT_TEXT_INPUTS.has(target.type);
}

// Tooltips are left out: they float too, but Escape is not theirs to hold
// back once they let it through.
const OPEN_POPUPS = [
  "[role='dialog']",
  "[role='alertdialog']",
  "[role='menu']",
  "[role='listbox']",
  "[data-radix-popper-content-wrapper]:not(:has([data-slot='tooltip-content']))",
].join(", ");

/** A dialog, menu, popover or list of choices is showing. */
export function hasOpenPopup(doc: Document): boolean {
  return doc.querySelector(OPEN_POPUPS) !== null;
}
