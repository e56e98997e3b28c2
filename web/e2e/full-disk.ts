// The scene of the full-disk tests of both engines: a file system of the test's own, small enough
// to fill (a tmpfs mounted on the core's data folder), the answer that streams while it fills, and
// what the core then tells the person. Mounting needs the right to mount, which the tests have as
// root on this machine and in CI; `onSmallDisk` tells the test why not otherwise, for its skip.
import { execFileSync } from "node:child_process";
import { closeSync, mkdirSync, openSync, rmSync, writeSync } from "node:fs";
import { join } from "node:path";

export const UNSAVED =
  "The answer could not be saved: the disk is full. It is kept while Grovekeep runs and saved once there is room.";
/** What that line, and the notice in place of the one above, say once the core has saved it. */
export const SAVED = "The answer was saved.";
/** Pieces "part0 " to "part299 ", 15 ms apart: long enough to fill the disk while they stream. */
export const LONG_ANSWER = "SLOW_STREAM parts=300 delay=15";
export const LAST_PIECE = "part299";
/** The core tries again what chat.db refused every few seconds; this is a little longer. */
export const RETRY_WAIT_MS = 6_000;

export type SmallDisk = {
  /** Writes a filler file until the disk refuses more. */
  fill(): void;
  /** Removes the filler: its room is free again. */
  makeRoom(): void;
  /** Detaches the file system (lazily: a core still running keeps its files until it ends). */
  release(): void;
};

const FILLER = ".filler";

/**
 * Runs `body` with the core's data folder on a small disk of its own: the core is stopped first and
 * the body starts it; the core is stopped and the disk released after it, however it ends. Where
 * no disk can be mounted, `skip` is told why instead.
 */
export async function onSmallDisk(
  core: { dataDir: string; stop(): Promise<unknown> },
  skip: (reason: string) => void,
  body: (disk: SmallDisk) => Promise<void>,
): Promise<void> {
  await core.stop();
  const disk = mountSmallDisk(core.dataDir, 16 << 20);
  if ("refused" in disk) return skip(`a full disk is made with a small tmpfs, and none can be mounted here: ${disk.refused}`);
  try {
    await body(disk);
  } finally {
    await core.stop();
    disk.release();
  }
}

function mountSmallDisk(dir: string, bytes: number): SmallDisk | { refused: string } {
  mkdirSync(dir, { recursive: true });
  try {
    execFileSync("mount", ["-t", "tmpfs", "-o", `size=${bytes},mode=0700`, "tmpfs", dir], { stdio: "pipe" });
  } catch (error) {
    const stderr = (error as { stderr?: Buffer }).stderr?.toString().trim();
    return { refused: stderr || String(error) };
  }
  return {
    fill() {
      const fd = openSync(join(dir, FILLER), "a");
      try {
        // Big pieces first, then small ones, so no block is left that a later write could take.
        for (const size of [1 << 16, 4096, 512, 1]) {
          const piece = Buffer.alloc(size, "x");
          for (;;) {
            try {
              if (writeSync(fd, piece) < size) break;
            } catch {
              break;
            }
          }
        }
      } finally {
        closeSync(fd);
      }
    },
    makeRoom() {
      rmSync(join(dir, FILLER), { force: true });
    },
    release() {
      try {
        execFileSync("umount", ["-l", dir], { stdio: "pipe" });
      } catch {
        // already gone
      }
    },
  };
}
