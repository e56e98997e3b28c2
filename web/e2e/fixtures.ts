// The test API of the browser suite: `core` is a fresh core per test (so every test starts
// clean), `makeRepo` real git repositories removed after the test.
//
//   import { bridgeCall, expect, test } from "./fixtures";
//   test.use({ opencode: false });
//   test("...", async ({ page, core, makeRepo }) => {
//     const repo = makeRepo();
//     await core.openApp(page);
//     await bridgeCall(page, "add_project", { path: repo.path });
//   });
import { writeFileSync } from "node:fs";

import { expect as baseExpect, test as base, type Page, type Response } from "@playwright/test";

import { bridgeCall } from "./bridge-client";
import { Core, type CoreOptions } from "./core";
import { createRepo, type Repo, type RepoOptions } from "./repo";
import { scaled } from "./time-scale";

export { bridgeCall, bridgeListen, type EventTap } from "./bridge-client";
export { OPENCODE_BIN, type ExitStatus } from "./core";
export type { Repo, RepoOptions } from "./repo";

export class AppCore extends Core {
  /**
   * Opens the boot URL (the page gets the session and lands on "/") and waits for the load. The
   * boot code is good once per start: one page per start gets the session.
   */
  async openApp(page: Page): Promise<Response> {
    const response = await page.goto(this.bootUrl, { waitUntil: "load" });
    if (!response) throw new Error("the boot URL gave no response");
    return response;
  }
}

/**
 * Sets the core up from a page of its own (which takes the one-time boot code
 * and leaves the session cookie in the context), so that the page under test
 * starts with everything in place and its every frame is its own; that page
 * then opens `core.origin + "/"`.
 */
export async function prepare<T>(
  page: Page,
  core: { openApp(p: Page): Promise<unknown> },
  setup: (helper: Page) => Promise<T>,
): Promise<T> {
  const helper = await page.context().newPage();
  await core.openApp(helper);
  const result = await setup(helper);
  await helper.close();
  return result;
}

export type Workspace = { id: string; branch: string; kind: string; path: string };

/** A project of the repository at `repoPath` with a new worktree, set up from a page of its own. */
export function worktree(page: Page, core: AppCore, repoPath: string): Promise<Workspace> {
  return prepare(page, core, async (h) => {
    const project = await bridgeCall<{ id: string }>(h, "add_project", { path: repoPath });
    return bridgeCall<Workspace>(h, "create_workspace", { projectId: project.id, base: null, initPrompt: null });
  });
}

/**
 * A message sent over the bridge rather than typed: a first message typed would also have the
 * agent name the workspace, in a side session where the scripted model runs its command too.
 */
export const sendPrompt = (page: Page, workspaceId: string, text: string) =>
  bridgeCall(page, "chat_send", {
    workspaceId,
    display: text,
    sent: text,
    attachments: null,
    origin: "user",
    model: null,
    variant: null,
    agent: null,
  });

/**
 * Playwright's expect, with the time limit a spec names for a wait on the page (a locator's or
 * the page's `{ timeout }`) scaled to the machine as the config's own limits are. Other matchers
 * are untouched: their option objects are data.
 */
function scalingWaits<T extends object>(matchers: T): T {
  return new Proxy(matchers, {
    get(target, key, receiver) {
      const value = Reflect.get(target, key, receiver);
      if (key === "not") return scalingWaits(value as object);
      if (typeof value !== "function") return value;
      return (...args: unknown[]) => {
        const last = args[args.length - 1] as { timeout?: unknown } | undefined;
        if (last && typeof last === "object" && typeof last.timeout === "number")
          args[args.length - 1] = { ...last, timeout: scaled(last.timeout) };
        return (value as (...a: unknown[]) => unknown).apply(target, args);
      };
    },
  });
}
const onThePage = (subject: unknown) =>
  typeof subject === "object" && subject !== null && typeof (subject as { locator?: unknown }).locator === "function";
export const expect = new Proxy(baseExpect, {
  apply(target, thisArg, args: Parameters<typeof baseExpect>) {
    const matchers = Reflect.apply(target, thisArg, args);
    return onThePage(args[0]) ? scalingWaits(matchers) : matchers;
  },
  get(target, key, receiver) {
    const value = Reflect.get(target, key, receiver);
    // A poll waits on the page (or the core) as well.
    if (key !== "poll") return value;
    return (probe: () => unknown, options?: { timeout?: number; intervals?: number[]; message?: string }) =>
      (value as typeof baseExpect.poll)(probe, typeof options?.timeout === "number" ? { ...options, timeout: scaled(options.timeout) } : options);
  },
}) as typeof baseExpect;

const STDERR_TAIL_LINES = 30;

type Fixtures = {
  core: AppCore;
  makeRepo: (options?: RepoOptions) => Repo;
  scaleTimeout: void;
};

export const test = base.extend<CoreOptions & Fixtures>({
  opencode: [true, { option: true }],
  env: [{}, { option: true }],
  ownCopy: [false, { option: true }],

  // Named here so that the repositories outlive the core: it is torn down first, with its agents
  // and its git runs, before anything of theirs is removed.
  core: async ({ opencode, env, ownCopy, makeRepo: _repos }, use, testInfo) => {
    const core = new AppCore({ opencode, env, ownCopy });
    try {
      await core.start();
      await use(core);
    } finally {
      await core.stop();
      if (testInfo.status !== testInfo.expectedStatus && core.stderr()) {
        // The whole log as a file; its end where the failure is read (the run's output).
        const file = testInfo.outputPath("core-stderr.txt");
        writeFileSync(file, core.stderr());
        await testInfo.attach("core stderr", { path: file, contentType: "text/plain" });
        const tail = core.stderr().trimEnd().split("\n").slice(-STDERR_TAIL_LINES).join("\n");
        process.stderr.write(`--- core stderr of "${testInfo.title}", last ${STDERR_TAIL_LINES} lines ---\n${tail}\n`);
      }
      await core.dispose();
    }
  },

  // A limit a spec sets for its tests is for an idle machine: scaled as the config's own (which
  // comes scaled already) is.
  scaleTimeout: [
    async ({}, use, testInfo) => {
      if (testInfo.timeout > 0 && testInfo.timeout !== testInfo.project.timeout) testInfo.setTimeout(scaled(testInfo.timeout));
      await use();
    },
    { auto: true },
  ],

  makeRepo: async ({}, use) => {
    const repos: Repo[] = [];
    await use((options) => {
      const repo = createRepo(options);
      repos.push(repo);
      return repo;
    });
    for (const repo of repos) repo.remove();
  },
});

// A limit a test sets for itself in its body is for an idle machine too.
const setTimeoutAsSet = test.setTimeout.bind(test);
test.setTimeout = (timeout: number) => setTimeoutAsSet(scaled(timeout));
