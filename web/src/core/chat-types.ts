// The chat records exactly as the core writes them (src/chat/model.cpp and
// src/chat/events.cpp): every key always present, an absent value as null.
// Note the two id keys: text, reasoning and file blocks use "block_id", a tool
// block "blockId".
import type { Attachment, Json } from "./types";

export type { Attachment };

export type TurnStatus = "queued" | "streaming" | "awaitingPermission" | "completed" | "cancelled" | "failed";
export type TurnOrigin = "user" | "slash" | "lifecycle" | "init" | "autofix";
export type ToolStatus = "pending" | "running" | "completed" | "failed";
export type SystemKind = "info" | "success" | "error";

export interface Usage {
  input: number | null;
  output: number | null;
  reasoning: number | null;
  cacheRead: number | null;
  cacheWrite: number | null;
}

export interface CollapseSummary {
  collapsed: boolean;
  stepCount: number;
  filesEdited: string[];
  commandsRun: number;
  headline: string;
}

export interface DiffBlock {
  path: string;
  oldText: string | null;
  newText: string;
}

export interface ToolLocation {
  path: string;
  line: number | null;
}

export interface TextBlock {
  type: "text";
  block_id: string;
  text: string;
}

export interface ReasoningBlock {
  type: "reasoning";
  block_id: string;
  text: string;
}

export interface FileBlock {
  type: "file";
  block_id: string;
  name: string | null;
  mime: string | null;
  url: string;
}

export interface ToolBlock {
  type: "tool";
  blockId: string;
  callId: string;
  name: string;
  title: string | null;
  status: ToolStatus;
  input: Json;
  output: string | null;
  diff: DiffBlock | null;
  locations: ToolLocation[];
  rawOutput: Json;
  startedAt: number | null;
  endedAt: number | null;
}

export type Block = TextBlock | ReasoningBlock | FileBlock | ToolBlock;

export interface UserEntry {
  type: "user";
  seq: number;
  entryId: string;
  display: string;
  sent: string;
  attachments: Attachment[];
  model: string | null;
  variant: string | null;
  agent: string | null;
  origin: TurnOrigin;
  createdAt: number;
}

export interface AssistantEntry {
  type: "assistant";
  seq: number;
  entryId: string;
  engineSessionId: number | null;
  status: TurnStatus;
  origin: TurnOrigin;
  blocks: Block[];
  summary: CollapseSummary;
  usage: Usage | null;
  startedAt: number;
  endedAt: number | null;
  /** Why a failed turn ended, where the core knows more than that it failed; absent in older entries. */
  endReason?: string | null;
}

export interface SystemEntry {
  type: "system";
  seq: number;
  entryId: string;
  kind: SystemKind;
  text: string;
  createdAt: number;
  /** The answer this line says the core could not save, while that holds. */
  keptAnswer?: string | null;
}

export type Entry = UserEntry | AssistantEntry | SystemEntry;

export interface ConfigChoice {
  value: string;
  name: string;
  description: string | null;
  group: string | null;
}

export interface ConfigOption {
  id: string;
  name: string;
  description: string | null;
  /** "mode", "model", "modelConfig", "thoughtLevel" or the agent's own text. */
  category: string | null;
  currentValue: string;
  choices: ConfigChoice[];
}

export interface CommandInfo {
  /** Without the leading "/". */
  name: string;
  description: string;
}

export interface PermChoice {
  /** Sent back with chat_answer_permission. */
  optionId: string;
  name: string;
  /** "allowOnce", "allowAlways", "rejectOnce" or "rejectAlways". */
  kind: string;
}

export interface PermissionRequest {
  requestId: string;
  entrySeq: number;
  /** The callId of the tool block it is about; may be empty. */
  toolCallId: string;
  title: string | null;
  options: PermChoice[];
}

/**
 * Where a change stands among its turn's changes to the entry: the core numbers each streamed block
 * change and permission request of a running turn from 1. Null where the core sent none.
 */
export type Rev = number | null;

export interface Todo {
  content: string;
  status: string;
  priority: string;
}

export interface ContextUsage {
  used: number;
  max: number;
}

/** The result of chat_open and chat_history. */
export interface ChatSnapshot {
  /** Empty while the workspace has no conversation yet. */
  conversationId: string;
  /** Ascending seq. */
  entries: Entry[];
  headSeq: number;
  hasMore: boolean;
  commands: CommandInfo[];
  config: ConfigOption[];
  /** The requests the agent waited on when the page was read, in arrival order. */
  pendingPermissions: PermissionRequest[];
  /** The running turn's entry and the revision the snapshot holds it at; every other entry is final. */
  running: { entrySeq: number; rev: number } | null;
}

/** The turn's end as chat:turn reports it. */
export interface TurnEnd {
  entrySeq: number;
  status: TurnStatus;
  summary: CollapseSummary;
  usage: Usage | null;
  endedAt: number | null;
}

/** What the chat events of one workspace mean to its chat state. */
export type ChatEvent =
  | { kind: "entry"; entry: Entry }
  | { kind: "block"; entrySeq: number; block: Block; textAppend: string | null; rev: Rev }
  | ({ kind: "turn" } & TurnEnd)
  | { kind: "permission"; request: PermissionRequest; rev: Rev }
  /** The agent no longer waits on the request. */
  | { kind: "withdrawn"; requestId: string }
  | { kind: "config"; options: ConfigOption[] }
  | { kind: "context"; context: ContextUsage }
  | { kind: "commands"; commands: CommandInfo[] }
  | { kind: "todos"; todos: Todo[] };

export function blockIdOf(block: Block): string {
  return block.type === "tool" ? block.blockId : block.block_id;
}

export function isLiveStatus(status: TurnStatus): boolean {
  return status === "queued" || status === "streaming" || status === "awaitingPermission";
}
