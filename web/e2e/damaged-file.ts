// A stored file as a disk that filled up, or a crash of the machine, can leave it.
import { readFileSync, writeFileSync } from "node:fs";

/** Cuts `file` to its first half; answers what it held whole. */
export function cutShort(file: string): string {
  const whole = readFileSync(file, "utf8");
  writeFileSync(file, whole.slice(0, whole.length / 2));
  return whole;
}
