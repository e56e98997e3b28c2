// What the chatDensity setting does to the transcript: every spacing of every kind of row is
// smaller under "tight" and larger under "roomy" than under "loose", and a value this page does
// not know (a stored one from elsewhere, or a name every object has) spaces as "loose".
import { act } from "react";
import { createRoot } from "react-dom/client";
import { describe, expect, it } from "vitest";

import { assistant, system, text, user } from "@/core/chat-fixtures.test-util";

import { AssistantTurn } from "./assistant-turn";
import { densityOf } from "./density";
import { SystemNotice } from "./system-notice";
import { UserMessage } from "./user-message";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

/** The spacings the rows show under `pref`, in pixels, by row and property. */
function shownSpacing(pref: string): Record<string, number> {
  const density = densityOf(pref);
  const host = document.createElement("div");
  const root = createRoot(host);
  act(() =>
    root.render(
      <>
        <UserMessage entry={user(1)} density={density} />
        <SystemNotice entry={system(2)} density={density} />
        <AssistantTurn
          entry={assistant(3, { status: "completed", blocks: [text("a", "one"), text("b", "two")], endedAt: 2000 })}
          requests={[]}
          onAnswer={() => {}}
          density={density}
        />
      </>,
    ),
  );
  const spacing: Record<string, number> = {};
  for (const [slot, properties] of [
    ["user-message", ["margin-block", "padding-block"]],
    ["system-notice", ["padding-block"]],
    ["assistant-turn", ["padding-block", "gap"]],
  ] as const) {
    const row = host.querySelector<HTMLElement>(`[data-slot="${slot}"]`);
    expect(row, slot).not.toBeNull();
    for (const property of properties) spacing[`${slot} ${property}`] = parseFloat(row!.style.getPropertyValue(property));
  }
  act(() => root.unmount());
  return spacing;
}

describe("the chat density", () => {
  const loose = shownSpacing("loose");

  it("spaces every row in every measure", () => {
    expect(Object.keys(loose)).toHaveLength(5);
    for (const [measure, px] of Object.entries(loose)) expect(px, measure).toBeGreaterThan(0);
  });

  it.each([
    ["tight", -1],
    ["roomy", 1],
  ] as const)("%s changes every spacing from loose's the same way", (pref, sign) => {
    const shown = shownSpacing(pref);
    for (const [measure, px] of Object.entries(shown)) expect(Math.sign(px - loose[measure]), measure).toBe(sign);
  });

  it.each(["cosy", "", "toString", "constructor", "__proto__"])("an unknown value %j spaces as loose", (pref) => {
    expect(shownSpacing(pref)).toEqual(loose);
  });
});
