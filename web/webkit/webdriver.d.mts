// Types of webdriver.mjs for the TypeScript page tests.
export declare const MINIBROWSER: string;

export interface WaitOptions {
  timeout?: number;
  interval?: number;
  what?: string;
}

export declare class WebKitPage {
  command(method: string, path: string, body?: unknown): Promise<any>;
  goto(url: string): Promise<unknown>;
  url(): Promise<string>;
  evaluate<R, A = null>(fn: (arg: A) => R | Promise<R>, arg?: A): Promise<R>;
  waitFor<R, A = null>(fn: (arg: A) => R | Promise<R>, arg?: A, options?: WaitOptions): Promise<R>;
  find(selector: string): Promise<string>;
  findAll(selector: string): Promise<string[]>;
  click(selector: string): Promise<void>;
  mark<A = null>(fn: (arg: A) => Element | null | undefined, arg?: A, options?: WaitOptions): Promise<string>;
  pointerClick(selector: string): Promise<void>;
  moveTo(x: number, y: number): Promise<void>;
  clickWhere<A = null>(fn: (arg: A) => Element | null | undefined, arg?: A, options?: WaitOptions): Promise<void>;
  type(selector: string, text: string): Promise<void>;
  keys(...names: string[]): Promise<void>;
  chord(...names: string[]): Promise<void>;
  wheel(x: number, y: number, deltaX: number, deltaY: number, steps?: number, pauseMs?: number): Promise<void>;
  releaseActions(): Promise<void>;
  setViewport(width: number, height: number): Promise<void>;
  screenshot(path?: string): Promise<Buffer>;
  close(): Promise<void>;
}

export interface LaunchOptions {
  width?: number;
  height?: number;
  display?: string;
  target?: string;
  /** Variables for the browser's environment, over this process's own (GTK_THEME, say). */
  env?: Record<string, string>;
}

export declare function startXvfb(width: number, height: number): Promise<{ display: string; process: import("node:child_process").ChildProcess }>;

export declare function launchWebKit(options?: LaunchOptions): Promise<WebKitPage>;

/** A TCP port on 127.0.0.1 that was free a moment ago. */
export declare function freePort(): Promise<number>;
