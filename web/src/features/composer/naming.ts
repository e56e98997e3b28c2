// A workspace without a name is named once, from its first message.
import { CoreApi } from "@/core/api";

const FALLBACK_WORDS = 6;
const FALLBACK_CHARS = 48;

/** The first six words; past 48 characters cut there with an ellipsis. */
export function fallbackTitle(text: string): string {
  const words = text.trim().split(/\s+/).filter(Boolean).slice(0, FALLBACK_WORDS).join(" ");
  return words.length > FALLBACK_CHARS ? `${words.slice(0, FALLBACK_CHARS)}…` : words;
}

/** A slash command says nothing about the work, so it names nothing. */
export function wantsNaming(workspaceName: string | null, text: string, started: boolean): boolean {
  return !started && !workspaceName && text !== "" && !text.startsWith("/");
}

/**
 * Asks the agent for a title (falling back to the message's words), renames
 * the workspace, then its branch. Never rejects: naming is a courtesy, and
 * the message it came from goes out whatever happens here.
 */
export async function nameWorkspace(
  workspaceId: string,
  text: string,
  onRenamed: (workspaceId: string, title: string) => Promise<void> | void,
): Promise<void> {
  let title = "";
  let branch: string | null = null;
  try {
    const generated = await CoreApi.chatGenerateTitle(workspaceId, text);
    if (generated && typeof generated.title === "string" && generated.title.trim()) {
      title = generated.title.trim();
      branch = typeof generated.branch === "string" && generated.branch ? generated.branch : null;
    }
  } catch {
    // The message's own words serve.
  }
  if (!title) title = fallbackTitle(text);
  if (!title) return;
  try {
    await CoreApi.renameWorkspace(workspaceId, title);
  } catch {
    return;
  }
  // Declined for a pushed branch, a taken name or a workspace without a branch of its own; the name stands regardless.
  await CoreApi.renameWorkspaceBranch(workspaceId, branch ?? title).catch(() => null);
  try {
    await onRenamed(workspaceId, title);
  } catch {
    // The lists catch up with the next reload.
  }
}
