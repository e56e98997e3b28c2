import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";

import { FakeCore } from "@/core/fake-wire";
import { installWire } from "@/core/transport";
import type { GitPayload, PrPayload, SessionPayload, SidebarWorkspace } from "@/core/types";

import { GithubStore, useGithub, type GithubState } from "./github-store";
import { mergeSnapshot, noneFiled, useWorkspaceStatus, WorkspaceStatusStore, type WorkspaceStatus } from "./workspace-status-store";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const settle = () => act(() => new Promise<void>((r) => setTimeout(r, 0)));

const stat = (insertions: number) => ({ files: 1, insertions, deletions: 0 });
const pr = (workspaceId: string, attempts: number): PrPayload => ({
  workspaceId,
  status: null,
  phase: "running",
  attempts,
  mode: "off",
  error: null,
});
const session = (workspaceId: string, activity: "idle" | "working"): SessionPayload => ({
  workspaceId,
  activity,
  awaitingInput: false,
  needsAttention: false,
  error: null,
});
const row = (id: string, insertions: number): SidebarWorkspace => ({
  workspaceId: id,
  diffStat: stat(insertions),
  session: session(id, "idle"),
  pr: pr(id, 0),
});

describe("mergeSnapshot", () => {
  it("takes a row's missing-folder sentence, and its clearing, as the git entry's error", () => {
    const gone = "workspace folder no longer exists: /w/a";
    const first = mergeSnapshot({ git: {}, pr: {}, session: {} }, [{ ...row("a", 0), error: gone }]);
    expect(first.git.a?.error).toBe(gone);
    const back = mergeSnapshot(first, [{ ...row("a", 0), error: null }], noneFiled());
    expect(back.git.a?.error).toBeNull();
  });

  it("after a lost connection replaces what it holds, but what events filed since it was asked for", () => {
    const held: GitPayload = { workspaceId: "a", diffStat: stat(9), changes: [], branch: "topic" };
    const since = noneFiled();
    since.session.add("b");
    const merged = mergeSnapshot(
      { git: { a: held }, pr: { a: pr("a", 3) }, session: { b: session("b", "working") } },
      [row("a", 1), row("b", 1)],
      since,
    );
    // The totals come from the snapshot; the file list and branch wait for the refresh.
    expect(merged.git.a).toEqual({ ...held, diffStat: stat(1) });
    expect(merged.pr.a.attempts).toBe(0);
    expect(merged.session.b.activity).toBe("working");
    expect(merged.session.a.activity).toBe("idle");
  });

  it("fills only what no event has set, entry by entry", () => {
    const git: GitPayload = { workspaceId: "a", diffStat: stat(9), changes: [], branch: "topic" };
    const merged = mergeSnapshot(
      { git: { a: git }, pr: { b: pr("b", 3) }, session: {} },
      [row("a", 1), row("b", 1)],
    );
    expect(merged.git.a).toBe(git);
    expect(merged.git.b).toEqual({ workspaceId: "b", diffStat: stat(1), changes: null, branch: null });
    expect(merged.pr.a).toEqual(pr("a", 0));
    expect(merged.pr.b.attempts).toBe(3);
    expect(merged.session.a.activity).toBe("idle");
  });
});

/** A core that confirms subscriptions, answers the given commands and remembers every frame. */
function fakeCore(answers: Record<string, unknown> = {}) {
  const listeners = new Map<string, number>();
  const core = new FakeCore((m) => {
    if (typeof m.listen === "string") {
      listeners.set(m.listen, listeners.size + 1);
      return { ok: listeners.size };
    }
    return { ok: answers[m.cmd as string] ?? null };
  });
  installWire(core.factory());
  return {
    core,
    commands: () => core.sent.filter((m) => typeof m.cmd === "string").map((m) => m.cmd),
    emit: (event: string, payload: object) => act(async () => core.emit(event, listeners.get(event)!, payload)),
  };
}

function mount<T>(use: () => T, wrap: (children: React.ReactNode) => React.ReactNode) {
  const seen: { current: T | null } = { current: null };
  function Probe() {
    seen.current = use();
    return null;
  }
  const root = createRoot(document.createElement("div"));
  act(() => root.render(wrap(<Probe />)));
  return { seen, unmount: () => act(() => root.unmount()) };
}

afterEach(() => vi.useRealTimers());

describe("WorkspaceStatusStore", () => {
  it("asks for pull requests on focus at most once per 15 seconds", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(1_000_000);
    const { commands } = fakeCore();
    const { unmount } = mount(useWorkspaceStatus, (c) => <WorkspaceStatusStore activeWorkspaceId={null}>{c}</WorkspaceStatusStore>);
    await settle();
    const refreshes = () => commands().filter((c) => c === "refresh_pr_status").length;
    const focusAt = async (ms: number) => {
      vi.setSystemTime(ms);
      window.dispatchEvent(new Event("focus"));
      await settle();
    };
    await focusAt(1_000_000);
    expect(refreshes()).toBe(1);
    await focusAt(1_010_000);
    expect(refreshes()).toBe(1);
    await focusAt(1_016_000);
    expect(refreshes()).toBe(2);
    unmount();
  });

  it("subscribes before it asks for the snapshot, and events beat the snapshot's rows", async () => {
    const { core, emit } = fakeCore({ get_sidebar_snapshot: [row("a", 1)] });
    const { seen, unmount } = mount<WorkspaceStatus>(useWorkspaceStatus, (c) => (
      <WorkspaceStatusStore activeWorkspaceId="a">{c}</WorkspaceStatusStore>
    ));
    await settle();
    const order = core.sent.map((m) => m.listen ?? m.cmd);
    expect(order.indexOf("get_sidebar_snapshot")).toBeGreaterThan(order.lastIndexOf("workspace:session"));
    expect(seen.current!.diffStats.a).toEqual(stat(1));
    expect(seen.current!.branchByWorkspace).toEqual({});
    expect(seen.current!.changes).toBeUndefined();

    await emit("workspace:git", { workspaceId: "a", diffStat: stat(5), changes: [], branch: "topic" });
    expect(seen.current!.diffStats.a).toEqual(stat(5));
    expect(seen.current!.branchByWorkspace).toEqual({ a: "topic" });
    expect(seen.current!.changes).toEqual([]);
    await emit("workspace:git", { workspaceId: "a", diffStat: stat(5), changes: null, branch: "" });
    expect(seen.current!.branchByWorkspace).toEqual({});
    expect(seen.current!.changes).toBeUndefined();
    expect([seen.current!.gitErrors, seen.current!.changesError]).toEqual([{}, null]);

    const gone = "workspace folder no longer exists: /w/a";
    await emit("workspace:git", { workspaceId: "a", diffStat: stat(0), changes: [], branch: null, error: gone });
    await emit("workspace:git", { workspaceId: "b", diffStat: stat(0), changes: null, branch: null, error: null });
    expect([seen.current!.gitErrors, seen.current!.changesError]).toEqual([{ a: gone }, gone]);
    unmount();
  });

  it.each<[string, boolean, Partial<PrPayload> | undefined, object]>([
    ["a worktree with a payload", true, { phase: "failing", attempts: 2 }, { status: null, phase: "failing", attempts: 2 }],
    ["a worktree without one", true, undefined, { status: null, phase: "idle", attempts: 0 }],
    ["not a worktree, whatever the map holds", false, { phase: "failing", attempts: 2 }, { status: null, phase: "idle", attempts: 0 }],
  ])("prStatusOf: %s", async (_, isWorktree, payload, expected) => {
    const { emit } = fakeCore({ get_sidebar_snapshot: [] });
    const { seen, unmount } = mount(useWorkspaceStatus, (c) => <WorkspaceStatusStore activeWorkspaceId={null}>{c}</WorkspaceStatusStore>);
    await settle();
    if (payload) await emit("workspace:pr", { ...pr("w", 0), ...payload });
    expect(seen.current!.prStatusOf("w", isWorktree)).toEqual(expected);
    unmount();
  });
});

describe("GithubStore", () => {
  it("fetches after subscribing, asks for a resync, and takes the events' refresh time and error", async () => {
    const account = { id: "github.com/octo", host: "github.com", login: "octo", name: null, avatarUrl: null, orgs: ["octo"], active: true, status: null };
    const { core, commands, emit } = fakeCore({ github_list_accounts: [account], github_review_inbox: [] });
    const { seen, unmount } = mount<GithubState>(useGithub, (c) => <GithubStore>{c}</GithubStore>);
    await settle();
    const listens = core.sent.filter((m) => m.listen).length;
    expect(listens).toBe(2);
    expect(commands()).toEqual(["github_list_accounts", "github_review_inbox", "resync_github"]);
    expect(seen.current!.accounts).toEqual([account]);
    await emit("github:review_inbox", { items: [], refreshedAt: 42, error: "octo: Bad credentials" });
    expect(seen.current!).toMatchObject({ inboxRefreshedAt: 42, inboxError: "octo: Bad credentials" });
    await emit("github:accounts", { accounts: [] });
    expect(seen.current!.accounts).toEqual([]);
    unmount();
  });
});
