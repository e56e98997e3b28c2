// Items that arrive faster than the page draws, handed on together once per animation frame.
// A streamed answer sends fifty pieces a second; each one applied on its own costs the engine a
// render and a layout of its own, and a slow engine then draws a frame only every few pieces.

/** How long items may wait when no frame comes (a hidden page draws none). */
export const FRAME_BATCH_FALLBACK_MS = 1000;

export interface FrameClock {
  requestFrame: (run: () => void) => number;
  cancelFrame: (handle: number) => void;
  setTimer: (run: () => void, ms: number) => ReturnType<typeof setTimeout>;
  clearTimer: (handle: ReturnType<typeof setTimeout>) => void;
}

const browserClock: FrameClock = {
  requestFrame: (run) => requestAnimationFrame(run),
  cancelFrame: (handle) => cancelAnimationFrame(handle),
  setTimer: (run, ms) => setTimeout(run, ms),
  clearTimer: (handle) => clearTimeout(handle),
};

export class FrameBatch<T> {
  private items: T[] = [];
  private frame: number | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly deliver: (items: T[]) => void,
    private readonly clock: FrameClock = browserClock,
  ) {}

  add(item: T): void {
    this.items.push(item);
    if (this.frame !== null) return;
    this.frame = this.clock.requestFrame(() => this.flush());
    this.timer = this.clock.setTimer(() => this.flush(), FRAME_BATCH_FALLBACK_MS);
  }

  /** Hands on what is held now, so that whatever comes next lands after it. */
  flush(): void {
    const items = this.items;
    this.cancel();
    if (items.length > 0) this.deliver(items);
  }

  /** Drops what is held, and nothing is handed on later. */
  cancel(): void {
    this.items = [];
    if (this.frame !== null) this.clock.cancelFrame(this.frame);
    if (this.timer !== null) this.clock.clearTimer(this.timer);
    this.frame = null;
    this.timer = null;
  }
}
