// The long chat both suites open: a worktree's chat.db seeded, while its core is stopped, with 60
// entries (the newest 50 of them loaded at once) whose answers hold four sections each, every one
// far taller than the height the page counts for an entry it has not laid out yet.
import { execFileSync } from "node:child_process";
import { dirname, join } from "node:path";

import { coreExecutable } from "./core";

const SEEDER = join(dirname(coreExecutable()), "bench/web/web_seed_chat");

export function seedLongChat(dataDir: string, workspaceId: string) {
  execFileSync(SEEDER, [join(dataDir, "chat.db"), workspaceId, "60", "4"]);
}

/** The newest turn's text, which shows the page holds the chat's end. */
export const NEWEST_TURN = "Turn 29:";

/** The window sizes a person has: a large screen, a laptop's, and a small window. */
export const WINDOW_SIZES = [
  [1920, 1080],
  [1280, 820],
  [900, 600],
] as const;
