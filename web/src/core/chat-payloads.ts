// Checks the chat payloads at the page's edge: a payload that lacks a key the
// chat state relies on is dropped rather than let through half-typed. Keys the
// state only hands on to the screens are not inspected one by one.
import type {
  Block,
  ChatEvent,
  ChatSnapshot,
  CollapseSummary,
  CommandInfo,
  ConfigOption,
  Entry,
  PermChoice,
  PermissionRequest,
  Rev,
  Todo,
  TurnStatus,
  Usage,
} from "./chat-types";
import type { Payload } from "./events";
import type { Json } from "./types";

type Obj = { [key: string]: Json };

const isObj = (v: Json | undefined): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const isStr = (v: Json | undefined): v is string => typeof v === "string";
const isNum = (v: Json | undefined): v is number => typeof v === "number" && Number.isFinite(v);
const isStrOrNull = (v: Json | undefined) => v === null || isStr(v);

function listOf<T>(v: Json | undefined, read: (item: Json) => T | null): T[] | null {
  if (!Array.isArray(v)) return null;
  const out: T[] = [];
  for (const item of v) {
    const r = read(item);
    if (r !== null) out.push(r);
  }
  return out;
}

export function readBlock(v: Json | undefined): Block | null {
  if (!isObj(v)) return null;
  switch (v.type) {
    case "text":
    case "reasoning":
      return isStr(v.block_id) && isStr(v.text) ? (v as unknown as Block) : null;
    case "file":
      return isStr(v.block_id) && isStr(v.url) ? (v as unknown as Block) : null;
    case "tool":
      return isStr(v.blockId) && isStr(v.callId) && isStr(v.name) && isStr(v.status)
        ? (v as unknown as Block)
        : null;
    default:
      return null;
  }
}

export function readEntry(v: Json | undefined): Entry | null {
  if (!isObj(v) || !isNum(v.seq) || !isStr(v.entryId)) return null;
  switch (v.type) {
    case "user":
      return isStr(v.display) && Array.isArray(v.attachments) ? (v as unknown as Entry) : null;
    case "assistant": {
      if (!isStr(v.status) || !isObj(v.summary)) return null;
      const blocks = listOf(v.blocks, readBlock);
      if (!blocks || blocks.length !== (v.blocks as Json[]).length) return null;
      return { ...(v as unknown as Entry), blocks } as Entry;
    }
    case "system":
      return isStr(v.kind) && isStr(v.text) ? (v as unknown as Entry) : null;
    default:
      return null;
  }
}

const readConfigOption = (v: Json): ConfigOption | null =>
  isObj(v) && isStr(v.id) && isStr(v.name) && isStr(v.currentValue) && Array.isArray(v.choices)
    ? (v as unknown as ConfigOption)
    : null;

const readCommand = (v: Json): CommandInfo | null =>
  isObj(v) && isStr(v.name) ? { name: v.name, description: isStr(v.description) ? v.description : "" } : null;

const readPermChoice = (v: Json): PermChoice | null =>
  isObj(v) && isStr(v.optionId) && isStr(v.name) && isStr(v.kind)
    ? { optionId: v.optionId, name: v.name, kind: v.kind }
    : null;

const readTodo = (v: Json): Todo | null =>
  isObj(v) && isStr(v.content) && isStr(v.status)
    ? { content: v.content, status: v.status, priority: isStr(v.priority) ? v.priority : "medium" }
    : null;

function readPermission(p: Json): PermissionRequest | null {
  if (!isObj(p)) return null;
  const options = listOf(p.options, readPermChoice);
  if (!isStr(p.requestId) || !isNum(p.entrySeq) || !options || !isStrOrNull(p.title)) return null;
  return {
    requestId: p.requestId,
    entrySeq: p.entrySeq,
    toolCallId: isStr(p.toolCallId) ? p.toolCallId : "",
    title: isStr(p.title) ? p.title : null,
    options,
  };
}

const readRev = (v: Json | undefined): Rev => (isNum(v) ? v : null);

function readRunning(v: Json | undefined): ChatSnapshot["running"] {
  return isObj(v) && isNum(v.entrySeq) && isNum(v.rev) ? { entrySeq: v.entrySeq, rev: v.rev } : null;
}

export function readSnapshot(v: unknown): ChatSnapshot | null {
  const s = v as Json;
  if (!isObj(s)) return null;
  const entries = listOf(s.entries, readEntry);
  if (!entries) return null;
  return {
    conversationId: isStr(s.conversationId) ? s.conversationId : "",
    entries,
    headSeq: isNum(s.headSeq) ? s.headSeq : 0,
    hasMore: s.hasMore === true,
    commands: listOf(s.commands, readCommand) ?? [],
    config: listOf(s.config, readConfigOption) ?? [],
    pendingPermissions: listOf(s.pendingPermissions, readPermission) ?? [],
    running: readRunning(s.running),
  };
}

/** The chat events the state folds in, by event; chat:reset carries nothing to fold. */
export const chatEventReaders = {
  "chat:entry": (p: Payload): ChatEvent | null => {
    const entry = readEntry(p.entry);
    return entry && { kind: "entry", entry };
  },
  "chat:block": (p: Payload): ChatEvent | null => {
    const block = readBlock(p.block);
    if (!block || !isNum(p.entrySeq)) return null;
    return {
      kind: "block",
      entrySeq: p.entrySeq,
      block,
      textAppend: isStr(p.textAppend) ? p.textAppend : null,
      rev: readRev(p.rev),
    };
  },
  "chat:turn": (p: Payload): ChatEvent | null => {
    if (!isNum(p.entrySeq) || !isStr(p.status) || !isObj(p.summary)) return null;
    return {
      kind: "turn",
      entrySeq: p.entrySeq,
      status: p.status as TurnStatus,
      summary: p.summary as unknown as CollapseSummary,
      usage: isObj(p.usage) ? (p.usage as unknown as Usage) : null,
      endedAt: isNum(p.endedAt) ? p.endedAt : null,
    };
  },
  "chat:permission": (p: Payload): ChatEvent | null => {
    if (p.withdrawn === true) return isStr(p.requestId) ? { kind: "withdrawn", requestId: p.requestId } : null;
    const request = readPermission(p);
    return request && { kind: "permission", request, rev: readRev(p.rev) };
  },
  "chat:config": (p: Payload): ChatEvent | null => {
    const options = listOf(p.options, readConfigOption);
    return options && { kind: "config", options };
  },
  "chat:context": (p: Payload): ChatEvent | null =>
    isNum(p.used) && isNum(p.max) ? { kind: "context", context: { used: p.used, max: p.max } } : null,
  "chat:commands": (p: Payload): ChatEvent | null => {
    const commands = listOf(p.commands, readCommand);
    return commands && { kind: "commands", commands };
  },
  "workspace:todos": (p: Payload): ChatEvent | null => {
    const todos = listOf(p.todos, readTodo);
    return todos && { kind: "todos", todos };
  },
};
