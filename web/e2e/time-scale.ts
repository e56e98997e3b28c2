// How much longer than on an idle machine the suites wait. Their limits were set on an idle
// 8-core machine; beside other work (a CI runner's neighbours, a build) every step takes longer
// in proportion to the load on each core, and so do the limits, rather than being set long for
// every machine. GROVEKEEP_TIME_SCALE sets the factor outright. The core's tests stretch theirs by
// the same rule (tests/testkit/time_scale.h).
import { availableParallelism, loadavg } from "node:os";

const MAX_SCALE = 4;

/** 1 up to a load of one runnable task per core, then the load per core, at most 4. */
export function timeScale(load: number, cores: number, set?: string): number {
  const given = Number(set);
  if (set && Number.isFinite(given) && given > 0) return given;
  return Math.min(MAX_SCALE, Math.max(1, load / Math.max(1, cores)));
}

export const TIME_SCALE = timeScale(loadavg()[0], availableParallelism(), process.env.GROVEKEEP_TIME_SCALE);

/** A time limit in milliseconds, scaled to the machine. */
export const scaled = (ms: number) => Math.round(ms * TIME_SCALE);
