// Slash mode of the composer and what its keys do. Pure, so both the chat and
// its tests read one rule.
import type { CommandInfo } from "@/core/chat-types";

/** A draft like "/rev" is still choosing a command; the first space ends the choice. */
export function isSlashMode(draft: string): boolean {
  return draft.startsWith("/") && !/\s/.test(draft);
}

/** The commands whose name begins with what follows the "/", in any case, in the page's locale order. */
export function matchCommands(commands: readonly CommandInfo[], draft: string, locale?: string): CommandInfo[] {
  const prefix = draft.slice(1).toLowerCase();
  return commands
    .filter((c) => c.name.toLowerCase().startsWith(prefix))
    .sort((a, b) => a.name.localeCompare(b.name, locale));
}

/** The draft once a command is picked: the space ends slash mode and leaves room for arguments. */
export function pickedDraft(command: CommandInfo): string {
  return `/${command.name} `;
}

export type ComposerKeyAction = "next" | "previous" | "pick" | "clear" | "send" | "newline";

export interface KeyPress {
  key: string;
  shiftKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  /** An input method is composing: its Enter confirms the composition. */
  isComposing: boolean;
}

/**
 * What a key in the composer does; null leaves it to the text box. `choosing`
 * is slash mode with at least one match.
 */
export function composerKeyAction(press: KeyPress, choosing: boolean): ComposerKeyAction | null {
  if (press.isComposing) return null;
  const { key } = press;
  if (choosing) {
    if (key === "ArrowDown") return "next";
    if (key === "ArrowUp") return "previous";
    // Shift+Tab still moves the focus back.
    if (key === "Enter" || (key === "Tab" && !press.shiftKey)) return "pick";
    if (key === "Escape") return "clear";
  }
  if (key !== "Enter") return null;
  if (press.ctrlKey || press.metaKey) return "newline";
  if (press.shiftKey) return null;
  return "send";
}

/** The selection wraps around at both ends. */
export function movedSelection(index: number, count: number, action: "next" | "previous"): number {
  if (count === 0) return 0;
  return action === "next" ? (index + 1) % count : (index - 1 + count) % count;
}
