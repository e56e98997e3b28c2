import { describe, expect, it } from "vitest";

import { CoreApi } from "./api";
import { CoreEvents } from "./events";
import { FakeCore, refusedWire } from "./fake-wire";
import { installWire } from "./transport";

const flush = () => new Promise((r) => setTimeout(r, 0));

describe("CoreApi", () => {
  it.each([
    ["createWorkspace without options sends nulls", () => CoreApi.createWorkspace("p"), "create_workspace",
      { projectId: "p", base: null, initPrompt: null }],
    ["listProjects sends an empty object", () => CoreApi.listProjects(), "list_projects", {}],
    ["token comes first for the account call", () => CoreApi.githubAddAccountWithToken("tok", "ghe.example"),
      "github_add_account_with_token", { host: "ghe.example", token: "tok", loginId: null }],
    ["a token sign-in may be named for its cancel", () => CoreApi.githubAddAccountWithToken("tok", null, "token-1"),
      "github_add_account_with_token", { host: null, token: "tok", loginId: "token-1" }],
    ["writeConfig takes scope, content, workspace", () => CoreApi.writeConfig("project", "{}", "w"),
      "write_config", { scope: "project", workspaceId: "w", content: "{}" }],
    ["a cancelled permission drops optionId", () => CoreApi.chatAnswerPermission("w", "r"),
      "chat_answer_permission", { workspaceId: "w", requestId: "r" }],
    ["chatSend copies the record and fills nulls", () => CoreApi.chatSend({ workspaceId: "w", display: "d", sent: "s" }),
      "chat_send", { workspaceId: "w", display: "d", sent: "s", attachments: null, origin: null, model: null,
        variant: null, agent: null }],
    ["no active workspace is null", () => CoreApi.setActiveWorkspace(null), "set_active_workspace", { workspaceId: null }],
  ])("%s", async (_what, invoke, cmd, args) => {
    const core = new FakeCore();
    installWire(core.factory());
    await invoke();
    expect(core.sent).toEqual([{ id: 1, cmd, args }]);
  });

  it("resolves with the bare result and rejects with the core's text", async () => {
    const core = new FakeCore((m) => (m.cmd === "list_branches" ? { ok: ["main"] } : { err: "unknown workspace" }));
    installWire(core.factory());
    await expect(CoreApi.listBranches("p")).resolves.toEqual(["main"]);
    await expect(CoreApi.chatAbort("w")).rejects.toBe("unknown workspace");
  });

  it("rejects every call outside the app", async () => {
    installWire(refusedWire);
    await expect(CoreApi.listProjects()).rejects.toMatch(/not running inside the app/);
  });

  it("rejects calls in flight when the socket drops", async () => {
    const core = new FakeCore(() => undefined);
    installWire(core.factory());
    const pending = CoreApi.listProjects();
    await flush();
    core.drop();
    await expect(pending).rejects.toBe("The connection to Grovekeep core was lost");
  });
});

describe("CoreEvents", () => {
  it("delivers bare payloads after listen resolves and stops after unsubscribe", async () => {
    const core = new FakeCore((m) => ("listen" in m ? { ok: 7 } : { ok: null }));
    installWire(core.factory());
    const got: unknown[] = [];
    const unsubscribe = await CoreEvents.onChatTurn((p) => got.push(p));
    expect(core.sent[0]).toEqual({ id: 1, listen: "chat:turn" });
    core.emit("chat:turn", 7, { workspaceId: "w", status: "completed" });
    core.emit("chat:entry", 7, { wrong: "event name" });
    core.emit("chat:turn", 8, { wrong: "listener" });
    unsubscribe();
    core.emit("chat:turn", 7, { after: "unsubscribe" });
    await flush();
    expect(got).toEqual([{ workspaceId: "w", status: "completed" }]);
    expect(core.sent[1]).toEqual({ id: 2, unlisten: "chat:turn", listener: 7 });
  });
});
