import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";

import type { EnvReport, ToolReport } from "@/core/types";

import { WelcomeScreen } from "./welcome-screen";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const git: ToolReport = { found: true, path: "/usr/bin/git", version: "2.39.5", testedVersion: null, outdated: false };
const opencode: ToolReport = { found: true, path: "/usr/bin/opencode", version: "1.19.5", testedVersion: "1.19.5", outdated: false };

const unmounts: (() => void)[] = [];
afterEach(() => unmounts.splice(0).forEach((unmount) => unmount()));

function opencodeRow(report: ToolReport) {
  const host = document.createElement("div");
  const root = createRoot(host);
  const env: EnvReport = { opencode: report, git, gh: git, notices: [] };
  act(() => root.render(<WelcomeScreen report={env} rechecking={false} onRecheck={() => {}} />));
  unmounts.push(() => act(() => root.unmount()));
  const row = host.querySelector('[data-tool="opencode"]')!;
  return { state: row.querySelector('[role="img"]')!.getAttribute("aria-label"), text: row.textContent };
}

describe("the opencode row of the Welcome screen", () => {
  it.each<[string, ToolReport, string, string]>([
    ["the tested release", opencode, "found", "opencode1.19.5 · /usr/bin/opencode"],
    [
      "an older release, with the way to update",
      { ...opencode, version: "1.18.33", outdated: true },
      "outdated",
      "opencode1.18.33 · /usr/bin/opencodeOlder than 1.19.5, the version Grovekeep is tested with. Update with: npm install -g opencode-ai",
    ],
    [
      "none on PATH",
      { ...opencode, found: false, path: null, version: null },
      "missing",
      "opencodeNot found on PATH. Install with: npm install -g opencode-ai",
    ],
  ])("%s", (_, report, state, text) => {
    expect(opencodeRow(report)).toEqual({ state, text });
  });
});
