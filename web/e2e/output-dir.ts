// Where a browser suite writes its results and failure screenshots: a folder under the system's
// temp folder, one per checkout, so that runs from different worktrees do not clear each other's.
import { createHash } from "node:crypto";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const checkout = fileURLToPath(new URL("..", import.meta.url));

export function outputFolder(suite: string): string {
  return process.env.GROVEKEEP_E2E_OUTPUT ?? join(tmpdir(), `${suite}-${createHash("sha256").update(checkout).digest("hex").slice(0, 8)}`);
}
