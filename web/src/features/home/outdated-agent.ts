import type { ToolReport } from "@/core/types";

/** How a person gets the opencode release Grovekeep is tested with. */
export const OPENCODE_UPDATE_COMMAND = "npm install -g opencode-ai";

export interface OutdatedAgent {
  found: string;
  tested: string;
}

/** The versions to name when the opencode found is older than the tested one; null otherwise. */
export function outdatedAgent(report: ToolReport): OutdatedAgent | null {
  if (!report.found || !report.outdated || report.version === null || report.testedVersion === null) return null;
  return { found: report.version, tested: report.testedVersion };
}

/** The warning the app opens with while such an opencode drives it. */
export function outdatedAgentNotice(report: ToolReport): { title: string; description: string } | null {
  const outdated = outdatedAgent(report);
  if (outdated === null) return null;
  return {
    title: `opencode ${outdated.found} is older than ${outdated.tested}, the version Grovekeep is tested with`,
    description: `Update with: ${OPENCODE_UPDATE_COMMAND}`,
  };
}
