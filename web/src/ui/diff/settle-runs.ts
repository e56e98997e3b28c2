// Lays the runs of a long diff out for good once the page is idle.
//
// A run far from the view skips layout and paint (diff-layout.css), so a file of
// tens of thousands of lines is drawn at once. The price comes with every frame
// of a scroll, and grows with the part of the file already scrolled through: the
// browser asks again which runs are near, and lays out and paints anew the ones
// that come near. Laid out for good, rows cost a scroll nothing more; so in the
// idle time after a drawing, the runs are settled one by one, as many as the
// idle time holds. A new width would lay every settled row out again at once:
// the runs skip again while far from view, until the width has stayed put for a
// while.
import { useEffect, type RefObject } from "react";

// A run that stands as bare text is not laid out at all (near-runs.ts).
const UNSETTLED = ".diff-run:not([data-settled]):not(.diff-bare)";
const SETTLED = ".diff-run[data-settled]";
/** How long the width must stay put before the runs are settled again. */
const QUIET_MS = 500;
/** What settling one run is taken to cost before one has been timed. */
const FIRST_GUESS_MS = 8;
/** An idle period lasts at most 50 ms: a run dearer than this still goes in one that is whole. */
const MOST_MS = 40;

/** An idle period's time left; `atLeastOne`: a slice that starts one run whatever its cost, so that settling always moves on. */
type Deadline = { timeRemaining(): number; atLeastOne?: boolean };
type Cancel = () => void;

/** Without idle periods, the time a slice takes just after a frame is drawn: room is left for the next frame's own work. */
export const SLICE_MS = 8;
/** Scrolling or a press this recent holds the slices back: they would lengthen its frames. */
export const QUIET_INPUT_MS = 150;

let lastInput = -Infinity;
let listening = false;
function noteInput() {
  if (listening || typeof window === "undefined") return;
  listening = true;
  const note = () => (lastInput = performance.now());
  for (const type of ["wheel", "scroll", "pointerdown", "keydown", "touchmove"])
    window.addEventListener(type, note, { capture: true, passive: true });
}

/**
 * Runs `work` in the page's next idle period. Where the browser cannot tell one
 * (WebKitGTK has no requestIdleCallback), in a slice just after the next frame
 * is drawn, once the person has stopped scrolling or pressing for a moment.
 */
export function whenIdle(work: (deadline: Deadline) => void): Cancel {
  if (typeof requestIdleCallback === "function") {
    const id = requestIdleCallback(work);
    return () => cancelIdleCallback(id);
  }
  noteInput();
  let frame = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const afterFrame = () => {
    frame = requestAnimationFrame(() => {
      timer = setTimeout(() => {
        const wait = lastInput + QUIET_INPUT_MS - performance.now();
        if (wait > 0) {
          timer = setTimeout(afterFrame, wait);
          return;
        }
        const end = performance.now() + SLICE_MS;
        work({ timeRemaining: () => end - performance.now(), atLeastOne: true });
      }, 0);
    });
  };
  afterFrame();
  return () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
}

/**
 * Settles the runs under `root`; `drawing` changes with what is drawn there, and new runs are
 * settled in turn. Null while the drawing is still coming in slices: nothing is settled then.
 */
export function useSettledRuns(root: RefObject<HTMLElement | null>, drawing: unknown) {
  useEffect(() => {
    const el = root.current;
    if (!el || drawing === null) return;
    let cancel: Cancel | null = null;
    let quiet: ReturnType<typeof setTimeout> | null = null;
    let cost = FIRST_GUESS_MS;
    // Null until the first report; 0 while the drawing is not shown (nothing is settled then, or
    // showing it again would lay every settled run out at once).
    let width: number | null = null;

    const settle = (deadline: Deadline) => {
      cancel = null;
      if (width === 0) return;
      let started = 0;
      for (const run of el.querySelectorAll<HTMLElement>(UNSETTLED)) {
        // A run starts only where it can end within the idle time: a frame is never held up.
        if (!(deadline.atLeastOne && started === 0) && deadline.timeRemaining() < Math.min(cost, MOST_MS) + 1) {
          cancel = whenIdle(settle);
          return;
        }
        const at = performance.now();
        started++;
        run.dataset.settled = "";
        // Laid out here, in the idle time, rather than in the next frame.
        void run.offsetHeight;
        // The estimate follows a dearer run at once and a cheaper one slowly.
        cost = Math.max(performance.now() - at, cost * 0.75);
      }
    };
    cancel = whenIdle(settle);

    const resized = new ResizeObserver(([entry]) => {
      const now = entry!.contentRect.width;
      const before = width;
      width = now;
      if (before === null || before === now) return;
      cancel?.();
      cancel = null;
      for (const run of el.querySelectorAll<HTMLElement>(SETTLED)) delete run.dataset.settled;
      if (quiet) clearTimeout(quiet);
      quiet = setTimeout(() => {
        quiet = null;
        cancel = whenIdle(settle);
      }, QUIET_MS);
    });
    resized.observe(el);

    return () => {
      cancel?.();
      if (quiet) clearTimeout(quiet);
      resized.disconnect();
    };
  }, [root, drawing]);
}
