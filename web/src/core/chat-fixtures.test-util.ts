// Small records in the core's JSON form, for the chat tests.
import type {
  AssistantEntry,
  ChatSnapshot,
  CollapseSummary,
  ReasoningBlock,
  SystemEntry,
  TextBlock,
  ToolBlock,
  UserEntry,
} from "./chat-types";

export const emptySummary: CollapseSummary = { collapsed: false, stepCount: 0, filesEdited: [], commandsRun: 0, headline: "" };

export const user = (seq: number, display = `message ${seq}`): UserEntry => ({
  type: "user", seq, entryId: `u${seq}`, display, sent: display, attachments: [], model: null, variant: null,
  agent: null, origin: "user", createdAt: 1000 + seq,
});

export const assistant = (seq: number, patch: Partial<AssistantEntry> = {}): AssistantEntry => ({
  type: "assistant", seq, entryId: `a${seq}`, engineSessionId: null, status: "queued", origin: "user", blocks: [],
  summary: emptySummary, usage: null, startedAt: 1000, endedAt: null, endReason: null, ...patch,
});

export const system = (seq: number, text = "Restarted"): SystemEntry => ({
  type: "system", seq, entryId: `s${seq}`, kind: "info", text, createdAt: 1000 + seq, keptAnswer: null,
});

export const text = (id: string, t: string): TextBlock => ({ type: "text", block_id: id, text: t });
export const reasoning = (id: string, t: string): ReasoningBlock => ({ type: "reasoning", block_id: id, text: t });

export const tool = (name: string, patch: Partial<ToolBlock> = {}): ToolBlock => ({
  type: "tool", blockId: `tool-${patch.callId ?? name}`, callId: name, name, title: null, status: "completed",
  input: null, output: null, diff: null, locations: [], rawOutput: null, startedAt: null, endedAt: null, ...patch,
});

export const snapshot = (entries: ChatSnapshot["entries"], patch: Partial<ChatSnapshot> = {}): ChatSnapshot => ({
  conversationId: "c1", entries, headSeq: entries.at(-1)?.seq ?? 0, hasMore: false, commands: [], config: [],
  pendingPermissions: [], running: null, ...patch,
});
