import { act, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import { renderToStaticMarkup } from "react-dom/server";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { EnvReport, StartupNotice } from "@/core/types";

import { useStartupNotices } from "./startup-notices";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const shown: { title: string; options: Record<string, unknown> }[] = [];
vi.mock("sonner", () => ({
  toast: { warning: (title: string, options: Record<string, unknown>) => void shown.push({ title, options }) },
}));

const tool = { found: true, version: "1", path: "/bin/x", testedVersion: null, outdated: false };
const report = (notices: StartupNotice[]): EnvReport => ({ opencode: tool, git: tool, gh: tool, notices });
const registry = { id: "registry.json", title: "registry.json was damaged", text: "It is kept as /d/registry.json.bad-1." };
const chat = { id: "chat.db", title: "The chat history was empty", text: "It is kept as /d/chat.db.bad-1." };

function Probe({ report }: { report: EnvReport | null }) {
  useStartupNotices(report);
  return null;
}

const root = createRoot(document.createElement("div"));
afterEach(() => {
  act(() => root.render(null));
  shown.length = 0;
});

describe("the start's notices", () => {
  it("shows each once, lasting until closed, however often the environment is checked again", () => {
    act(() => root.render(<Probe report={null} />));
    expect(shown).toEqual([]);
    act(() => root.render(<Probe report={report([registry])} />));
    // A re-check (the welcome screen's) brings the same notice and one that was not there.
    act(() => root.render(<Probe report={report([registry, chat])} />));
    act(() => root.render(<Probe report={report([registry, chat])} />));
    expect(shown).toEqual([
      {
        title: "registry.json was damaged",
        options: expect.objectContaining({
          id: "startup:registry.json",
          description: expect.anything(),
          duration: Infinity,
          closeButton: true,
        }) as unknown,
      },
      { title: "The chat history was empty", options: expect.objectContaining({ id: "startup:chat.db" }) as unknown },
    ]);
    // The text as it is, its path breakable at the separators.
    expect(renderToStaticMarkup(shown[0].options.description as ReactNode)).toBe(
      "It is kept as /<wbr/>d/<wbr/>registry.json.bad-1.",
    );
  });
});
