// Records as the core sends them. Projects, workspaces, pull-request status
// and server info keep the core's snake_case keys; chat, GitHub and status
// records are camelCase.

import type { CommandTable } from "./command-table";

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

export type AutofixMode = "off" | "auto" | "super";
export type WorkspaceKind = "Base" | "Worktree" | "QuickChat";

export interface Workspace {
  id: string;
  project_id: string;
  kind: WorkspaceKind;
  path: string;
  branch: string | null;
  name: string | null;
  base_branch: string | null;
  init_prompt: string | null;
  autofix_mode: AutofixMode;
  session_id: string | null;
  model: string | null;
  effort: string | null;
  pr_number: number | null;
  pr_url: string | null;
  pr_head_repo: string | null;
  pr_is_fork: boolean;
  pr: PrStatus | null;
}

export interface ProjectPrompts {
  init_workspace: string | null;
  commit: string | null;
  merge: string | null;
  push: string | null;
  create_pr: string | null;
}

export interface ProjectView {
  id: string;
  name: string;
  root_path: string;
  default_branch: string | null;
  default_model_key: string | null;
  account_id: string | null;
  prompts: ProjectPrompts;
  workspaces: Workspace[];
}

export interface ToolReport {
  found: boolean;
  version: string | null;
  path: string | null;
  /** The release Grovekeep is tested with, for a tool that has one (opencode). */
  testedVersion: string | null;
  /** The version found is a release older than `testedVersion`. */
  outdated: boolean;
}
/** What the core's start set aside or left out, for the person to read (a damaged registry.json). */
export interface StartupNotice {
  id: string;
  title: string;
  text: string;
}
export interface EnvReport {
  opencode: ToolReport;
  git: ToolReport;
  gh: ToolReport;
  notices: StartupNotice[];
}

export type Attachment = { mime: string; url: string; filename?: string | null };

/** The record `chatSend` takes: the arguments of chat_send as the core declares them. */
export type ChatSendArgs = CommandTable["chat_send"]["args"];

// Records whose shape the screens read field by field.
export type ChatSnapshot = { [key: string]: Json };
export type FileContent = { path: string; content: string; binary: boolean; truncated: boolean; size: number };

export interface DiffStat {
  files: number;
  insertions: number;
  deletions: number;
}

export type FileStatus = "added" | "deleted" | "renamed" | "modified" | "untracked";
export interface FileChange {
  path: string;
  status: FileStatus;
  insertions: number;
  deletions: number;
}

export interface PrCheck {
  name: string;
  bucket: "success" | "failure" | "pending" | "skipped";
  state: string;
  url: string | null;
  workflow: string | null;
}

export interface PrStatus {
  number: number;
  url: string;
  state: string;
  head_branch: string;
  head_sha: string;
  checks: PrCheck[];
  rollup: "none" | "pending" | "failure" | "success";
}

export type PrPhase = "idle" | "running" | "passing" | "failing" | "fixing" | "awaiting_push" | "exhausted";

/** `workspace:pr`, and the `pr` of a sidebar row. */
export interface PrPayload {
  workspaceId: string;
  status: PrStatus | null;
  phase: PrPhase;
  attempts: number;
  mode: AutofixMode;
  error: string | null;
}

/** `workspace:session`, and the `session` of a sidebar row. */
export interface SessionPayload {
  workspaceId: string;
  activity: "working" | "idle";
  awaitingInput: boolean;
  needsAttention: boolean;
  error: string | null;
}

/** `workspace:git`; `changes` is filled only for the workspace on screen. */
export interface GitPayload {
  workspaceId: string;
  diffStat: DiffStat;
  changes: FileChange[] | null;
  branch: string | null;
  /** Why the state could not be read: the folder is gone ("workspace folder no longer exists: …"). */
  error?: string | null;
}

export interface SidebarWorkspace {
  workspaceId: string;
  diffStat: DiffStat;
  session: SessionPayload;
  pr: PrPayload;
  /** As in `GitPayload`: the core's sentence for a workspace whose folder is gone. */
  error?: string | null;
}

export interface AccountView {
  id: string;
  host: string;
  login: string;
  name: string | null;
  avatarUrl: string | null;
  orgs: string[];
  active: boolean;
  status: string | null;
}

export interface ReviewItem {
  id: string;
  accountId: string;
  repo: string;
  number: number;
  title: string;
  url: string;
  author: string;
  authorAvatar: string | null;
  reason: "review_requested" | "assigned";
  headRef: string;
  rollup: "success" | "failure" | "pending" | "none";
  isDraft: boolean;
  updatedAt: string;
  projectId: string | null;
}

export interface ReviewInboxPayload {
  items: ReviewItem[];
  refreshedAt: number | null;
  error: string | null;
}
export type PrSummary = { [key: string]: Json };
export type PrResult = { [key: string]: Json };
export type GeneratedTitle = { title: string; branch: string | null };
export type ToolsStatus = { [key: string]: Json };
export type ConfigFile = { [key: string]: Json };
export type ServerInfo = { [key: string]: Json };
export type ProjectUpdate = { [key: string]: Json };

/** An image read from the system clipboard by the window's shell. */
export interface ClipboardImage {
  mime: string;
  base64: string;
}
