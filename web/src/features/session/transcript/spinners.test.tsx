// Which steps of a turn spin: a tool call spins while its turn runs and has not finished it. A
// turn that ended (also one the app's last run left behind, which the core fails at its next
// start) runs nothing any more, whatever it last wrote of its calls.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { describe, expect, it } from "vitest";

import { assistant, tool } from "@/core/chat-fixtures.test-util";
import type { ToolStatus, TurnStatus } from "@/core/chat-types";
import { TooltipProvider } from "@/ui/tooltip";

import { AssistantTurn } from "./assistant-turn";
import { densityOf } from "./density";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

/** Whether the row of a `bash` call in `toolStatus`, in a turn in `turnStatus`, spins; and its notes. */
function shownRow(turnStatus: TurnStatus, toolStatus: ToolStatus) {
  const host = document.createElement("div");
  const root = createRoot(host);
  const entry = assistant(1, { status: turnStatus, blocks: [tool("bash", { status: toolStatus, title: "npm test" })] });
  act(() =>
    root.render(
      <TooltipProvider>
        <AssistantTurn entry={entry} requests={[]} onAnswer={() => {}} density={densityOf("loose")} />
      </TooltipProvider>,
    ),
  );
  const row = host.querySelector("[data-slot=step-row]");
  expect(row).not.toBeNull();
  const shown = { spins: row!.querySelector(".animate-spin") !== null, text: row!.textContent ?? "" };
  act(() => root.unmount());
  return shown;
}

describe("a tool row", () => {
  it.each<[TurnStatus, ToolStatus, boolean]>([
    ["queued", "pending", true],
    ["streaming", "pending", true],
    ["streaming", "running", true],
    ["awaitingPermission", "pending", true],
    ["streaming", "completed", false],
    ["streaming", "failed", false],
    ["failed", "pending", false],
    ["failed", "running", false],
    ["cancelled", "running", false],
    ["completed", "pending", false],
    ["failed", "failed", false],
  ])("of a %s turn whose call is %s spins: %s", (turnStatus, toolStatus, spins) => {
    expect(shownRow(turnStatus, toolStatus).spins).toBe(spins);
  });

  it("of a turn that ended says failed only of a call that failed", () => {
    expect(shownRow("failed", "failed").text).toContain("failed");
    expect(shownRow("failed", "running").text).not.toContain("failed");
  });
});
