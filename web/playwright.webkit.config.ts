// The page in WebKitGTK, the engine of the window (webkit/fixtures.ts): the MiniBrowser of
// libwebkit2gtk-4.1-0 under WebKitWebDriver, and the window itself where only it will do, against
// the real core. Playwright runs the tests; no browser of its own is started.
import { availableParallelism } from "node:os";

import { defineConfig } from "@playwright/test";

import { outputFolder } from "./e2e/output-dir";
import { scaled } from "./e2e/time-scale";

const outputDir = outputFolder("grovekeep-webkit");

export default defineConfig({
  testDir: "webkit",
  testMatch: "**/*.spec.ts",
  outputDir,
  fullyParallel: true,
  // Each test runs an Xvfb, a WebKit (its UI, web and network processes), a core and an agent.
  workers: Math.max(1, Math.floor(availableParallelism() / 3)),
  retries: 0,
  timeout: scaled(120_000),
  expect: { timeout: scaled(10_000) },
  reporter: "list",
});
