import { Bot, FileText, Globe, MoveRight, Pencil, Search, Terminal, Trash2, Wrench } from "lucide-react";
import { describe, expect, it } from "vitest";

import { reasoning, text, tool } from "@/core/chat-fixtures.test-util";
import type { Block, PermissionRequest, ToolBlock } from "@/core/chat-types";
import type { Json } from "@/core/types";

import {
  answerBlocks,
  commandCount,
  diffLineCounts,
  formatDuration,
  orphanRequests,
  reasoningVerb,
  requestForTool,
  toolMetric,
  toolVerb,
  workBlocks,
  workGroupTitle,
  workLineTotals,
} from "./transcript-logic";

describe("work group", () => {
  const todo = tool("todowrite");
  const todoByInput = tool("update", { input: { todos: [] } });
  it.each<[string, Block[], string[], string[]]>([
    ["an answer only has no work group", [text("t", "hi")], [], ["t"]],
    ["a turn whose only tools are todo tools has no work group", [todo, todoByInput, text("t", "x")], [], ["t"]],
    ["work blocks come before answers whatever their order", [text("a", ""), reasoning("r", ""), tool("bash"), text("b", "")],
      ["r", "tool-bash"], ["a", "b"]],
  ])("%s", (_what, blocks, work, answers) => {
    const id = (b: Block) => (b.type === "tool" ? b.blockId : b.block_id);
    expect(workBlocks(blocks).map(id)).toEqual(work);
    expect(answerBlocks(blocks).map(id)).toEqual(answers);
  });

  it.each([
    ["", 1, true, "Working — 1 step"],
    ["", 2, true, "Working — 2 steps"],
    ["", 1, false, "Worked 1 step"],
    ["", 3, false, "Worked 3 steps"],
    ["Edited 2 files · ran 1 command", 5, true, "Edited 2 files · ran 1 command"],
  ])("headline %j with %i steps, live %s: %s", (headline, steps, live, title) => {
    expect(workGroupTitle(headline, steps, live)).toBe(title);
  });

  it.each([
    [true, true, "Thinking"],
    [true, false, "Thought"],
    [false, true, "Thought"],
  ])("reasoning row, live %s, last %s: %s", (live, last, verb) => {
    expect(reasoningVerb(live, last)).toBe(verb);
  });

  const req = (requestId: string, toolCallId: string): PermissionRequest => ({
    requestId, entrySeq: 2, toolCallId, title: null, options: [],
  });
  it("keeps requests for no drawn tool as orphans and gives a tool only its first request", () => {
    const work = workBlocks([tool("bash", { callId: "c1" }), tool("todowrite", { callId: "c2" })]);
    const requests = [req("p1", "c1"), req("p2", "c1"), req("p3", "c2"), req("p4", ""), req("p5", "gone")];
    expect(orphanRequests(work, requests).map((r) => r.requestId)).toEqual(["p3", "p4", "p5"]);
    expect(requestForTool(work[0] as ToolBlock, requests)?.requestId).toBe("p1");
  });

  it.each<[string, number, Block[], number]>([
    ["the summary's count wins", 4, [tool("bash")], 4],
    ["else the execute tools are counted", 0, [tool("bash"), tool("shell"), tool("read")], 2],
  ])("command count: %s", (_what, commandsRun, blocks, n) => {
    expect(commandCount(commandsRun, workBlocks(blocks))).toBe(n);
  });
});

describe("formatDuration", () => {
  it.each([
    [40, ""],
    [-5, ""],
    [3400, "3.4s"],
    [9960, "10.0s"],
    [42_000, "42s"],
    [75_000, "1m 15s"],
    [125_000, "2m 5s"],
    [119_600, "2m 0s"],
  ])("%i ms reads %j", (ms, shown) => {
    expect(formatDuration(ms)).toBe(shown);
  });
});

describe("toolVerb", () => {
  const input = { filePath: "src/a.ts", file: "b", command: "make", pattern: "TODO", url: "https://x.dev",
    description: "Find uses", query: "q" };
  it.each<[string, Json, string, string, string, unknown]>([
    ["read", input, "Read", "src/a.ts", "read", FileText],
    ["edit", { file: "b", path: "c" }, "Edited", "b", "edit", Pencil],
    ["multiedit", { path: "c" }, "Edited", "c", "edit", Pencil],
    ["patch", {}, "Edited", "the title", "edit", Pencil],
    ["write", { filePath: 7, path: "c" }, "Wrote", "c", "edit", Pencil],
    ["bash", input, "Ran", "make", "execute", Terminal],
    ["execute", { cmd: "ls -l" }, "Ran", "ls -l", "execute", Terminal],
    ["glob", input, "Searched", "TODO", "search", Search],
    ["grep", { query: "q", glob: "*.ts" }, "Searched", "q", "search", Search],
    ["ls", { path: "src" }, "Listed", "src", "search", Search],
    ["webfetch", input, "Fetched", "https://x.dev", "fetch", Globe],
    ["task", { prompt: "go" }, "Subagent", "go", "task", Bot],
    ["rm", input, "Deleted", "src/a.ts", "other", Trash2],
    ["mv", null, "Moved", "the title", "other", MoveRight],
    ["lsp", input, "Lsp", "the title", "other", Wrench],
    ["Read", input, "Read", "the title", "other", Wrench],
  ])("%s", (name, toolInput, verb, object, kind, icon) => {
    expect(toolVerb(tool(name, { input: toolInput, title: "the title" }))).toEqual({ verb, object, kind, icon });
  });

  it("an unknown tool without a title has an empty object", () => {
    expect(toolVerb(tool("lsp")).object).toBe("");
  });
});

describe("toolMetric", () => {
  it.each<[string, ToolBlock, unknown]>([
    ["search with one of three lines blank", tool("grep", { output: "a.ts:1\n  \nb.ts:2" }), { kind: "note", text: "2 results" }],
    ["search with one result", tool("glob", { output: "a.ts" }), { kind: "note", text: "1 result" }],
    ["search with an empty output", tool("grep", { output: "" }), { kind: "note", text: "0 results" }],
    ["search without output", tool("grep"), null],
    ["read at the first location with a line", tool("read", { locations: [{ path: "a", line: null }, { path: "a", line: 12 }] }),
      { kind: "note", text: "L12" }],
    ["read without a line", tool("read", { locations: [{ path: "a", line: null }] }), null],
    ["edit with a diff", tool("edit", { diff: { path: "a", oldText: "x\n--y", newText: "x\n++y\nz" } }),
      { kind: "lines", added: 3, removed: 2 }],
    ["edit of a new file", tool("write", { diff: { path: "a", oldText: null, newText: "one" } }), { kind: "lines", added: 1, removed: 0 }],
    ["edit without a diff", tool("edit"), null],
    ["bash", tool("bash", { output: "lots\nof\nlines" }), null],
  ])("%s", (_what, block, metric) => {
    expect(toolMetric(block)).toEqual(metric);
  });

  it("sums the lines of the work group's diffs", () => {
    const work = workBlocks([
      tool("edit", { callId: "e1", diff: { path: "a", oldText: "", newText: "1\n2" } }),
      tool("write", { callId: "e2", diff: { path: "b", oldText: "old", newText: "new" } }),
      tool("bash"),
    ]);
    expect(workLineTotals(work)).toEqual({ added: 3, removed: 1 });
    expect(diffLineCounts({ path: "a", oldText: "", newText: "" })).toEqual({ added: 0, removed: 0 });
  });
});
