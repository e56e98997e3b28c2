import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";

import { assistant, snapshot, text, user } from "@/core/chat-fixtures.test-util";
import type { ConfigOption } from "@/core/chat-types";
import { FakeCore } from "@/core/fake-wire";
import { installWire } from "@/core/transport";
import type { Workspace } from "@/core/types";
import { useChatSession } from "@/stores/chat-session";
import "@/ui/resize-observer-stub.test-util";
import { TooltipProvider } from "@/ui/tooltip";

import { SessionChat } from "./session-chat";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// Every commit that draws the composer or anything inside it, its pickers included.
const drawn = vi.hoisted(() => ({ composer: 0 }));
vi.mock("@/ui/composer/composer", async (importOriginal) => {
  const { Profiler, createElement } = await import("react");
  const real = await importOriginal<typeof import("@/ui/composer/composer")>();
  return {
    ...real,
    Composer: (props: Parameters<typeof real.Composer>[0]) =>
      createElement(Profiler, { id: "composer", onRender: () => void drawn.composer++ }, createElement(real.Composer, props)),
  };
});

const settle = () => act(() => new Promise<void>((r) => setTimeout(r, 0)));

const choice = (value: string) => ({ value, name: value, description: null, group: null });
const config: ConfigOption[] = [
  { id: "model", name: "Model", description: null, category: "model", currentValue: "p/m", choices: [choice("p/m")] },
  { id: "mode", name: "Mode", description: null, category: "mode", currentValue: "build", choices: [choice("build")] },
];
const workspace = { id: "w1", kind: "Worktree", name: "fix-parser", branch: "fix-parser", base_branch: null, init_prompt: null } as Workspace;

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
});

/** The chat of w1 over a core whose chat_open returns a turn still streaming "Hel". */
async function mountStreaming() {
  const listeners = new Map<string, number>();
  const fake = new FakeCore((m) => {
    if (typeof m.listen === "string") {
      listeners.set(m.listen, listeners.size + 1);
      return { ok: listeners.size };
    }
    if (m.cmd === "chat_open")
      return { ok: snapshot([user(1), assistant(2, { status: "streaming", blocks: [text("t", "Hel")] })], { config }) };
    return { ok: null };
  });
  installWire(fake.factory());
  // Stable as the session screen's own props are while a turn streams.
  const noop = () => {};
  function Screen() {
    const session = useChatSession(workspace.id);
    return (
      <SessionChat
        workspace={workspace}
        session={session}
        onRenamed={noop}
        pendingAction={null}
        onActionConsumed={noop}
        onManageModels={noop}
      />
    );
  }
  const host = document.createElement("div");
  root = createRoot(host);
  act(() => root!.render(<TooltipProvider><Screen /></TooltipProvider>));
  await settle();
  await settle();
  // Streamed pieces are applied once a frame.
  const emit = (event: string, payload: object) =>
    act(async () => {
      fake.emit(event, listeners.get(event)!, { workspaceId: workspace.id, ...payload });
      await new Promise<void>((r) => requestAnimationFrame(() => r()));
    });
  return { host, emit };
}

describe("SessionChat while an answer streams", () => {
  it("draws each streamed piece in the transcript without redrawing the composer", async () => {
    const { host, emit } = await mountStreaming();
    const log = () => host.querySelector('[role="log"]')?.textContent ?? "";
    expect(log()).toContain("Hel");
    expect(host.querySelector('[aria-label^="Model: "]')).not.toBeNull();
    drawn.composer = 0;
    for (const piece of ["lo", " wor", "ld"]) await emit("chat:block", { entrySeq: 2, block: text("t", ""), textAppend: piece });
    expect(log()).toContain("Hello world");
    expect(drawn.composer).toBe(0);

    // What the composer does show still reaches it.
    await emit("chat:context", { used: 50, max: 100 });
    expect(drawn.composer).toBeGreaterThan(0);
    expect(host.querySelector('[data-slot="context-ring"]')?.getAttribute("aria-label")).toMatch(/50/);
  });
});
