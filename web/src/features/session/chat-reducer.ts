// The chat state of one workspace as pure transitions. Every transition builds
// new objects only along the path it changes, so an untouched entry or block
// keeps its identity and a memoised view of it does not redraw; a transition
// that changes nothing returns the state it was given.
import {
  blockIdOf,
  isLiveStatus,
  type Block,
  type ChatEvent,
  type ChatSnapshot,
  type CommandInfo,
  type ConfigOption,
  type ContextUsage,
  type Entry,
  type PermissionRequest,
  type Todo,
} from "./chat-types";

export interface ChatState {
  bySeq: ReadonlyMap<number, Entry>;
  /** Ascending, each seq once. */
  seqs: readonly number[];
  config: ConfigOption[];
  context: ContextUsage | null;
  commands: CommandInfo[];
  /** In arrival order, each requestId once. */
  permissions: PermissionRequest[];
  todos: Todo[];
  hasMore: boolean;
  /** Where the next older page ends; null before the first non-empty page. */
  oldestSeq: number | null;
  loading: boolean;
}

export type ChatAction =
  | ChatEvent
  /** Back to nothing loaded, as for a workspace newly on screen. */
  | { kind: "clear" }
  | { kind: "loadStart" }
  /** `queued`: the events that arrived while chat_open was in flight, in arrival order. */
  | { kind: "loaded"; snapshot: ChatSnapshot; queued: ChatEvent[] }
  | { kind: "loadFailed"; queued: ChatEvent[] }
  | { kind: "page"; snapshot: ChatSnapshot }
  | { kind: "answered"; requestId: string };

export const initialChatState: ChatState = {
  bySeq: new Map(),
  seqs: [],
  config: [],
  context: null,
  commands: [],
  permissions: [],
  todos: [],
  hasMore: false,
  oldestSeq: null,
  loading: true,
};

/**
 * Folds an incoming block into an entry's blocks: a new id is appended, a
 * streamed piece extends the text of its text or reasoning block (the incoming
 * copy's empty text is not taken), anything else replaces the block in place.
 */
export function mergeBlock(blocks: readonly Block[], block: Block, textAppend: string | null): Block[] {
  const id = blockIdOf(block);
  const at = blocks.findIndex((b) => blockIdOf(b) === id);
  const extend = (b: Block) =>
    textAppend !== null && (b.type === "text" || b.type === "reasoning") ? { ...b, text: b.text + textAppend } : null;
  // A piece for a block never seen whole still carries text worth keeping.
  if (at < 0) return [...blocks, extend(block) ?? block];
  const next = [...blocks];
  next[at] = extend(blocks[at]) ?? block;
  return next;
}

function insertSeq(seqs: readonly number[], seq: number): readonly number[] {
  if (seqs.includes(seq)) return seqs;
  // New entries nearly always carry the highest seq.
  if (seqs.length === 0 || seqs[seqs.length - 1] < seq) return [...seqs, seq];
  return [...seqs, seq].sort((a, b) => a - b);
}

function withEntry(state: ChatState, seq: number, change: (e: Entry) => Entry | null): ChatState {
  const entry = state.bySeq.get(seq);
  const changed = entry && change(entry);
  if (!changed) return state;
  const bySeq = new Map(state.bySeq);
  bySeq.set(seq, changed);
  return { ...state, bySeq };
}

function applyEvent(state: ChatState, event: ChatEvent): ChatState {
  switch (event.kind) {
    case "entry": {
      const bySeq = new Map(state.bySeq);
      bySeq.set(event.entry.seq, event.entry);
      return { ...state, bySeq, seqs: insertSeq(state.seqs, event.entry.seq) };
    }
    case "block":
      return withEntry(state, event.entrySeq, (e) =>
        e.type === "assistant" ? { ...e, blocks: mergeBlock(e.blocks, event.block, event.textAppend) } : null,
      );
    case "turn":
      return withEntry(state, event.entrySeq, (e) =>
        e.type === "assistant"
          ? {
              ...e,
              status: event.status,
              summary: event.summary,
              usage: event.usage,
              endedAt: event.endedAt ?? e.endedAt,
            }
          : null,
      );
    case "permission":
      if (state.permissions.some((p) => p.requestId === event.request.requestId)) return state;
      return { ...state, permissions: [...state.permissions, event.request] };
    case "config":
      return { ...state, config: event.options };
    case "context":
      return { ...state, context: event.context };
    case "commands":
      return { ...state, commands: event.commands };
    case "todos":
      return { ...state, todos: event.todos };
  }
}

const pieceKey = (seq: number, blockId: string) => `${seq}\u0000${blockId}`;

/**
 * For each block that the snapshot brought, how many of the queued text pieces
 * for it the snapshot's text already holds. The core stores a streaming entry
 * at most every 400 ms and the events reach the page only after it read the
 * snapshot, so the stored text ends with some leading run of the queued pieces
 * (possibly none); the longest run that matches is taken.
 */
function piecesAlreadyLoaded(state: ChatState, queued: readonly ChatEvent[]): Map<string, number> {
  // A block that a queued event sends whole (or whose entry it sends anew)
  // is rebuilt by the replay itself, so every later piece of it counts.
  const rebuiltEntries = new Set<number>();
  const rebuiltBlocks = new Set<string>();
  const pieces = new Map<string, string[]>();
  for (const event of queued) {
    if (event.kind === "entry") {
      rebuiltEntries.add(event.entry.seq);
    } else if (event.kind === "block") {
      const key = pieceKey(event.entrySeq, blockIdOf(event.block));
      if (rebuiltEntries.has(event.entrySeq) || rebuiltBlocks.has(key)) continue;
      if (event.textAppend === null) rebuiltBlocks.add(key);
      else pieces.set(key, [...(pieces.get(key) ?? []), event.textAppend]);
    }
  }
  const skip = new Map<string, number>();
  for (const [key, list] of pieces) {
    const [seq, blockId] = key.split("\u0000");
    const entry = state.bySeq.get(Number(seq));
    const block = entry?.type === "assistant" ? entry.blocks.find((b) => blockIdOf(b) === blockId) : undefined;
    if (!block || (block.type !== "text" && block.type !== "reasoning")) continue;
    for (let n = list.length; n > 0; n--) {
      if (block.text.endsWith(list.slice(0, n).join(""))) {
        skip.set(key, n);
        break;
      }
    }
  }
  return skip;
}

function replay(state: ChatState, queued: readonly ChatEvent[]): ChatState {
  const skip = piecesAlreadyLoaded(state, queued);
  let next = state;
  for (const event of queued) {
    if (event.kind === "block" && event.textAppend !== null) {
      const key = pieceKey(event.entrySeq, blockIdOf(event.block));
      const left = skip.get(key) ?? 0;
      if (left > 0) {
        skip.set(key, left - 1);
        continue;
      }
    }
    next = applyEvent(next, event);
  }
  return next;
}

function load(state: ChatState, snapshot: ChatSnapshot): ChatState {
  const bySeq = new Map(snapshot.entries.map((e) => [e.seq, e] as const));
  return {
    ...state,
    bySeq,
    seqs: [...bySeq.keys()].sort((a, b) => a - b),
    config: snapshot.config,
    commands: snapshot.commands,
    hasMore: snapshot.hasMore,
    oldestSeq: snapshot.entries.length > 0 ? snapshot.entries[0].seq : null,
    permissions: [],
    loading: false,
  };
}

function prependPage(state: ChatState, page: ChatSnapshot): ChatState {
  if (page.entries.length === 0) return state.hasMore ? { ...state, hasMore: false } : state;
  const bySeq = new Map(state.bySeq);
  // A loaded entry may have moved on through events since; it wins.
  for (const e of page.entries) if (!bySeq.has(e.seq)) bySeq.set(e.seq, e);
  const first = page.entries[0].seq;
  return {
    ...state,
    bySeq,
    seqs: [...bySeq.keys()].sort((a, b) => a - b),
    oldestSeq: state.oldestSeq === null ? first : Math.min(state.oldestSeq, first),
    hasMore: page.hasMore,
  };
}

export function chatReducer(state: ChatState, action: ChatAction): ChatState {
  switch (action.kind) {
    case "clear":
      return initialChatState;
    case "loadStart":
      return state.loading ? state : { ...state, loading: true };
    case "loaded":
      return replay(load(state, action.snapshot), action.queued);
    case "loadFailed":
      return replay({ ...state, loading: false }, action.queued);
    case "page":
      return prependPage(state, action.snapshot);
    case "answered": {
      const permissions = state.permissions.filter((p) => p.requestId !== action.requestId);
      return permissions.length === state.permissions.length ? state : { ...state, permissions };
    }
    default:
      return applyEvent(state, action);
  }
}

/** The loaded entries in seq order; entries keep their identity. */
export function entriesOf(state: Pick<ChatState, "bySeq" | "seqs">): Entry[] {
  const out: Entry[] = [];
  for (const seq of state.seqs) {
    const e = state.bySeq.get(seq);
    if (e) out.push(e);
  }
  return out;
}

export function isBusy(entries: readonly Entry[]): boolean {
  // From the end: a running turn is nearly always the newest entry, and this runs for every streamed piece.
  for (let i = entries.length - 1; i >= 0; i--) {
    const e = entries[i];
    if (e.type === "assistant" && isLiveStatus(e.status)) return true;
  }
  return false;
}
