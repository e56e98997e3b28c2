// jsdom has no ResizeObserver; components that only use it to follow their size (a menu's
// positioning, the transcript keeping to its bottom) get one that never reports.
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
} as unknown as typeof ResizeObserver;
