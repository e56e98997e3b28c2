// What the transcript shows, decided without drawing anything: which blocks
// form the work group, how a step is named, and every text of the rows.
import {
  Bot,
  FileText,
  Globe,
  MoveRight,
  Pencil,
  Search,
  Terminal,
  Trash2,
  Wrench,
  type LucideIcon,
} from "lucide-react";

import {
  isLiveStatus,
  type AssistantEntry,
  type Block,
  type DiffBlock,
  type Entry,
  type FileBlock,
  type PermissionRequest,
  type ReasoningBlock,
  type TextBlock,
  type ToolBlock,
} from "@/core/chat-types";
import type { Json } from "@/core/types";

export type WorkBlock = ReasoningBlock | ToolBlock;
export type AnswerBlock = TextBlock | FileBlock;
export type ToolKind = "read" | "edit" | "execute" | "search" | "fetch" | "task" | "other";

/** "1 step", "2 steps". */
export function counted(n: number, word: string): string {
  return `${n} ${word}${n === 1 ? "" : "s"}`;
}

const inputOf = (block: ToolBlock): { [key: string]: Json } =>
  typeof block.input === "object" && block.input !== null && !Array.isArray(block.input) ? block.input : {};

/** The todo list has a strip of its own, so these tools are never drawn as steps. */
export function isTodoTool(block: ToolBlock): boolean {
  return block.name === "todowrite" || block.name === "todo" || "todos" in inputOf(block);
}

/** Reasoning and tool blocks in order, todo tools left out. */
export function workBlocks(blocks: readonly Block[]): WorkBlock[] {
  return blocks.filter(
    (b): b is WorkBlock => b.type === "reasoning" || (b.type === "tool" && !isTodoTool(b)),
  );
}

/** Text and file blocks in order; they are drawn after the whole work group. */
export function answerBlocks(blocks: readonly Block[]): AnswerBlock[] {
  return blocks.filter((b): b is AnswerBlock => b.type === "text" || b.type === "file");
}

export function isLive(entry: AssistantEntry): boolean {
  return isLiveStatus(entry.status);
}

/** The requests of one turn. */
export function requestsOf(seq: number, permissions: readonly PermissionRequest[]): PermissionRequest[] {
  return permissions.filter((p) => p.entrySeq === seq);
}

/** Requests of no loaded entry; the transcript draws them at its end. */
export function unplacedRequests(
  permissions: readonly PermissionRequest[],
  entries: readonly Entry[],
): PermissionRequest[] {
  const seqs = new Set(entries.map((e) => e.seq));
  return permissions.filter((p) => !seqs.has(p.entrySeq));
}

/** A turn's requests that no drawn tool row can hold. */
export function orphanRequests(work: readonly WorkBlock[], requests: readonly PermissionRequest[]): PermissionRequest[] {
  const calls = new Set(work.flatMap((b) => (b.type === "tool" ? [b.callId] : [])));
  return requests.filter((r) => r.toolCallId === "" || !calls.has(r.toolCallId));
}

/** Only the first request of a tool call is drawn; the next shows once it is answered. */
export function requestForTool(block: ToolBlock, requests: readonly PermissionRequest[]): PermissionRequest | null {
  return requests.find((r) => r.toolCallId === block.callId) ?? null;
}

export function workGroupTitle(headline: string, stepCount: number, live: boolean): string {
  if (headline !== "") return headline;
  return live ? `Working — ${counted(stepCount, "step")}` : `Worked ${counted(stepCount, "step")}`;
}

/**
 * The span in milliseconds as the transcript shows it: "" below 50 ms, "3.4s",
 * "42s", "2m 5s". Rounding happens before the split into minutes so that 119.6 s
 * reads "2m 0s", never "1m 60s".
 */
export function formatDuration(ms: number): string {
  const s = ms / 1000;
  if (!(s >= 0.05)) return "";
  if (s < 10) return `${s.toFixed(1)}s`;
  const whole = Math.round(s);
  if (whole < 60) return `${whole}s`;
  return `${Math.floor(whole / 60)}m ${whole % 60}s`;
}

/** "" while either end is unknown. */
export function spanText(startedAt: number | null, endedAt: number | null): string {
  return startedAt === null || endedAt === null ? "" : formatDuration(endedAt - startedAt);
}

export interface LineCounts {
  added: number;
  removed: number;
}

// The diff view shows every old line removed and every new line added, each
// text split at "\n"; the counts are the lines of that view.
const lineCount = (text: string | null) => (text ? text.split("\n").length : 0);

export function diffLineCounts(diff: DiffBlock): LineCounts {
  return { added: lineCount(diff.newText), removed: lineCount(diff.oldText) };
}

/** "+3 −1", with the minus sign U+2212. */
export function formatLineCounts(c: LineCounts): string {
  return `+${c.added} \u2212${c.removed}`;
}

export interface ToolVerb {
  verb: string;
  object: string;
  kind: ToolKind;
  icon: LucideIcon;
}

type Fields = { [key: string]: Json };
const text = (input: Fields, ...keys: string[]): string | null => {
  for (const key of keys) {
    const v = input[key];
    if (typeof v === "string") return v;
  }
  return null;
};
const path = (input: Fields) => text(input, "filePath", "file", "path");

const verbTable: { names: string[]; verb: string; object: (input: Fields) => string | null; kind: ToolKind; icon: LucideIcon }[] = [
  { names: ["read"], verb: "Read", object: path, kind: "read", icon: FileText },
  { names: ["edit", "multiedit", "patch"], verb: "Edited", object: path, kind: "edit", icon: Pencil },
  { names: ["write"], verb: "Wrote", object: path, kind: "edit", icon: Pencil },
  { names: ["bash", "shell", "run", "execute"], verb: "Ran", object: (i) => text(i, "command", "cmd"), kind: "execute", icon: Terminal },
  { names: ["search", "grep", "glob", "rg"], verb: "Searched", object: (i) => text(i, "pattern", "query", "glob"), kind: "search", icon: Search },
  { names: ["list", "ls"], verb: "Listed", object: path, kind: "search", icon: Search },
  { names: ["fetch", "webfetch"], verb: "Fetched", object: (i) => text(i, "url"), kind: "fetch", icon: Globe },
  { names: ["task", "agent", "subagent"], verb: "Subagent", object: (i) => text(i, "description", "prompt"), kind: "task", icon: Bot },
  { names: ["delete", "rm"], verb: "Deleted", object: path, kind: "other", icon: Trash2 },
  { names: ["move", "mv"], verb: "Moved", object: path, kind: "other", icon: MoveRight },
];

export function toolVerb(block: ToolBlock): ToolVerb {
  const title = block.title ?? "";
  const row = verbTable.find((r) => r.names.includes(block.name));
  if (!row) {
    const verb = block.name.charAt(0).toUpperCase() + block.name.slice(1);
    return { verb, object: title, kind: "other", icon: Wrench };
  }
  return { verb: row.verb, object: row.object(inputOf(block)) ?? title, kind: row.kind, icon: row.icon };
}

export type ToolMetric = ({ kind: "lines" } & LineCounts) | { kind: "note"; text: string };

export function toolMetric(block: ToolBlock, kind: ToolKind = toolVerb(block).kind): ToolMetric | null {
  switch (kind) {
    case "edit":
      return block.diff ? { kind: "lines", ...diffLineCounts(block.diff) } : null;
    case "search": {
      if (block.output === null) return null;
      const results = block.output.split("\n").filter((line) => line.trim() !== "").length;
      return { kind: "note", text: counted(results, "result") };
    }
    case "read": {
      const line = block.locations.find((l) => l.line !== null)?.line;
      return line == null ? null : { kind: "note", text: `L${line}` };
    }
    default:
      return null;
  }
}

/** The command count of the work group's header; 0 shows nothing. */
export function commandCount(commandsRun: number, work: readonly WorkBlock[]): number {
  if (commandsRun !== 0) return commandsRun;
  return work.filter((b) => b.type === "tool" && toolVerb(b).kind === "execute").length;
}

/** Added and removed lines over the work group's tools that carry a diff. */
export function workLineTotals(work: readonly WorkBlock[]): LineCounts {
  const total = { added: 0, removed: 0 };
  for (const b of work) {
    if (b.type !== "tool" || !b.diff) continue;
    const c = diffLineCounts(b.diff);
    total.added += c.added;
    total.removed += c.removed;
  }
  return total;
}

/** Only the last work block of a live turn is still being thought. */
export function reasoningVerb(live: boolean, isLastWorkBlock: boolean): "Thinking" | "Thought" {
  return live && isLastWorkBlock ? "Thinking" : "Thought";
}

export function firstLine(s: string): string {
  return s.trim().split("\n", 1)[0];
}

/** A value of the tool's input grid: a string as it is, anything else as indented JSON. */
export function inputValueText(v: Json): string {
  return typeof v === "string" ? v : JSON.stringify(v, null, 2);
}
