// The page in Debian's chromium against the real core (see e2e/fixtures.ts). Nothing is written
// into the checkout: results and failure screenshots go to a folder under the system's temp
// folder, one per checkout so that runs from different worktrees do not clear each other's.
import { availableParallelism } from "node:os";

import { defineConfig } from "@playwright/test";

import { outputFolder } from "./e2e/output-dir";
import { scaled } from "./e2e/time-scale";

const outputDir = outputFolder("grovekeep-e2e");

export default defineConfig({
  testDir: "e2e",
  testMatch: "**/*.spec.ts",
  outputDir,
  fullyParallel: true,
  // Each test runs a core, a chromium and often an agent: half the cores keeps them from
  // starving each other's time limits.
  workers: Math.max(1, Math.floor(availableParallelism() / 2)),
  retries: 0,
  // Scaled to the machine's load when the run starts (e2e/time-scale.ts); the fixtures scale
  // what a test sets for itself.
  timeout: scaled(60_000),
  expect: { timeout: scaled(10_000) },
  reporter: "list",
  use: {
    browserName: "chromium",
    headless: true,
    screenshot: "only-on-failure",
    trace: "off",
    video: "off",
    launchOptions: {
      executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
      // Playwright gives every context a fresh profile of its own.
      args: [
        "--no-sandbox",
        "--disable-gpu",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
      ],
    },
  },
});
