import { describe, expect, it } from "vitest";

import { workspaceRecord } from "@/core/records.test-util";
import type { ProjectView, Workspace } from "@/core/types";

import { matchCandidates, searchCandidates } from "./search-match";

const ws = workspaceRecord;

const project = (name: string, workspaces: Workspace[]) =>
  ({ id: name, name, workspaces }) as unknown as ProjectView;

const candidates = searchCandidates(
  [
    project("Webshop", [ws("w1", { kind: "Base", branch: "main" }), ws("w2", { branch: "sly-fox", name: "Checkout bug" })]),
    project("Docs", [ws("d1", { branch: "main" })]),
  ],
  [ws("q1", { kind: "QuickChat" }), ws("q2", { kind: "QuickChat", name: "Regex" })],
);

describe("search", () => {
  it.each([
    ["", ["q1", "q2", "w1", "w2", "d1"]],
    ["   ", ["q1", "q2", "w1", "w2", "d1"]],
    // A project's name lists all of its sessions.
    ["webSHOP", ["w1", "w2"]],
    // Contained in the group label "Quick chats": every quick chat.
    ["chat", ["q1", "q2"]],
    ["main", ["w1", "d1"]],
    // The name is searched, not the branch of a named session.
    ["sly", []],
    [" checkout ", ["w2"]],
    ["regex", ["q2"]],
    ["zzz", []],
  ])("%j", (query, ids) => {
    expect(matchCandidates(candidates, query).map((c) => c.workspace.id)).toEqual(ids);
  });
});
