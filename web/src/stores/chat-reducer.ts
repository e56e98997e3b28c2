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
} from "@/core/chat-types";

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
  /**
   * For each assistant entry, the last of its turn's changes it holds (FINAL once the turn has
   * ended): a change at or below it is already in, whether it comes queued behind a load or late.
   */
  revs: ReadonlyMap<number, number>;
  /** Requests answered from this page: never listed again, whatever arrives after. */
  answered: ReadonlySet<string>;
}

/** The revision of an entry whose turn has ended: every change of it is in. */
export const FINAL = Number.POSITIVE_INFINITY;

export type ChatAction =
  | ChatEvent
  /** Back to nothing loaded, as for a workspace newly on screen. */
  | { kind: "clear" }
  | { kind: "loadStart" }
  /**
   * `queued`: the events that arrived while chat_open was in flight, in arrival order; each applies
   * only where it is newer than the snapshot (see `revs`).
   */
  | { kind: "loaded"; snapshot: ChatSnapshot; queued: ChatEvent[] }
  | { kind: "loadFailed"; queued: ChatEvent[] }
  | { kind: "page"; snapshot: ChatSnapshot }
  | { kind: "answered"; requestId: string }
  /** Events in arrival order, applied as one change: the page folds the pieces of a frame into one. */
  | { kind: "events"; events: readonly ChatEvent[] };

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
  revs: new Map(),
  answered: new Set(),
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

// The maps made during the batch being applied: nothing outside it holds them yet, so its later
// events change them in place. A piece then costs its own entry, not a copy of a thousand.
let madeInBatch: WeakSet<object> | null = null;

function withMapEntry<K, V>(map: ReadonlyMap<K, V>, key: K, value: V): ReadonlyMap<K, V> {
  if (madeInBatch?.has(map)) {
    (map as Map<K, V>).set(key, value);
    return map;
  }
  const next = new Map(map);
  next.set(key, value);
  madeInBatch?.add(next);
  return next;
}

function applyBatch(state: ChatState, events: readonly ChatEvent[]): ChatState {
  madeInBatch = new WeakSet();
  try {
    return events.reduce(applyEvent, state);
  } finally {
    madeInBatch = null;
  }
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
  return { ...state, bySeq: withMapEntry(state.bySeq, seq, changed) };
}

/** The revision an entry is held at; an entry known without one counts by its status. */
function heldRev(state: ChatState, entry: Entry): number {
  return state.revs.get(entry.seq) ?? (entry.type === "assistant" && isLiveStatus(entry.status) ? 0 : FINAL);
}

function withRev(revs: ReadonlyMap<number, number>, seq: number, rev: number): ReadonlyMap<number, number> {
  return revs.get(seq) === rev ? revs : withMapEntry(revs, seq, rev);
}

function applyEvent(state: ChatState, event: ChatEvent): ChatState {
  switch (event.kind) {
    case "entry": {
      const { entry } = event;
      const known = state.bySeq.get(entry.seq);
      // An assistant entry is announced once, before any change of its turn: a copy that has
      // moved on since (read in a snapshot, or streamed into) is newer.
      if (known && entry.type === "assistant" && heldRev(state, known) > 0) return state;
      const bySeq = withMapEntry(state.bySeq, entry.seq, entry);
      const revs =
        entry.type === "assistant" ? withRev(state.revs, entry.seq, isLiveStatus(entry.status) ? 0 : FINAL) : state.revs;
      return { ...state, bySeq, revs, seqs: insertSeq(state.seqs, entry.seq) };
    }
    case "block": {
      const entry = state.bySeq.get(event.entrySeq);
      if (!entry || entry.type !== "assistant") return state;
      if (event.rev !== null && event.rev <= heldRev(state, entry)) return state;
      const bySeq = withMapEntry(state.bySeq, entry.seq, { ...entry, blocks: mergeBlock(entry.blocks, event.block, event.textAppend) });
      const revs = event.rev === null ? state.revs : withRev(state.revs, entry.seq, event.rev);
      return { ...state, bySeq, revs };
    }
    case "turn": {
      let next = withEntry(state, event.entrySeq, (e) =>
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
      if (isLiveStatus(event.status)) return next;
      if (next.bySeq.get(event.entrySeq)?.type === "assistant" && next.revs.get(event.entrySeq) !== FINAL)
        next = { ...next, revs: withRev(next.revs, event.entrySeq, FINAL) };
      // The core cancels a turn's open requests when it ends: none of them can be answered now.
      if (next.permissions.some((p) => p.entrySeq === event.entrySeq))
        next = { ...next, permissions: next.permissions.filter((p) => p.entrySeq !== event.entrySeq) };
      return next;
    }
    case "permission": {
      const { request } = event;
      if (state.answered.has(request.requestId)) return state;
      if (state.permissions.some((p) => p.requestId === request.requestId)) return state;
      const entry = state.bySeq.get(request.entrySeq);
      let revs = state.revs;
      if (entry && entry.type === "assistant" && event.rev !== null) {
        // Raised before the entry's copy was read: had it still been open, the snapshot would list it.
        if (event.rev <= heldRev(state, entry)) return state;
        revs = withRev(revs, entry.seq, event.rev);
      }
      return { ...state, revs, permissions: [...state.permissions, request] };
    }
    case "withdrawn":
      return state.permissions.some((p) => p.requestId === event.requestId)
        ? { ...state, permissions: state.permissions.filter((p) => p.requestId !== event.requestId) }
        : state;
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


/** The snapshot's revisions: the running turn's entry at the revision it was read at, every other one final. */
function revsOf(entries: readonly Entry[], running: ChatSnapshot["running"]): Map<number, number> {
  const revs = new Map<number, number>();
  for (const e of entries)
    if (e.type === "assistant") revs.set(e.seq, running !== null && running.entrySeq === e.seq ? running.rev : FINAL);
  return revs;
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
    permissions: snapshot.pendingPermissions.filter((p) => !state.answered.has(p.requestId)),
    revs: revsOf(snapshot.entries, snapshot.running),
    loading: false,
  };
}

function prependPage(state: ChatState, page: ChatSnapshot): ChatState {
  if (page.entries.length === 0) return state.hasMore ? { ...state, hasMore: false } : state;
  const bySeq = new Map(state.bySeq);
  const revs = new Map(state.revs);
  // A loaded entry may have moved on through events since; it wins.
  for (const e of page.entries) {
    if (bySeq.has(e.seq)) continue;
    bySeq.set(e.seq, e);
    if (e.type === "assistant") revs.set(e.seq, FINAL);
  }
  const first = page.entries[0].seq;
  return {
    ...state,
    bySeq,
    revs,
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
      return applyBatch(load(state, action.snapshot), action.queued);
    case "loadFailed":
      return applyBatch({ ...state, loading: false }, action.queued);
    case "page":
      return prependPage(state, action.snapshot);
    case "events":
      return applyBatch(state, action.events);
    case "answered": {
      const permissions = state.permissions.filter((p) => p.requestId !== action.requestId);
      return { ...state, permissions, answered: new Set(state.answered).add(action.requestId) };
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
