// Records as the core sends them. Projects, workspaces, pull-request status
// and server info keep the core's snake_case keys; chat, GitHub and status
// records are camelCase.

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

export type AutofixMode = "off" | "auto" | "super";
export type WorkspaceKind = "Base" | "Worktree" | "QuickChat";

export interface Workspace {
  id: string;
  project_id: string;
  kind: WorkspaceKind;
  name: string;
  path: string;
  branch: string | null;
  [key: string]: Json | undefined;
}

export interface ProjectView {
  id: string;
  name: string;
  root_path: string;
  workspaces: Workspace[];
  [key: string]: Json | Workspace[] | undefined;
}

export interface ToolReport {
  found: boolean;
  version: string | null;
  path: string | null;
}
export interface EnvReport {
  opencode: ToolReport;
  git: ToolReport;
  gh: ToolReport;
}

export type Attachment = { mime: string; url: string; filename?: string | null };

export interface ChatSendArgs {
  workspaceId: string;
  display: string;
  sent: string;
  attachments?: Attachment[] | null;
  origin?: string | null;
  model?: string | null;
  variant?: string | null;
  agent?: string | null;
}

// Records whose shape the screens read field by field.
export type ChatSnapshot = { [key: string]: Json };
export type FileContent = { path: string; content: string; binary: boolean; truncated: boolean; size: number };
export type AccountView = { [key: string]: Json };
export type ReviewItem = { [key: string]: Json };
export type PrSummary = { [key: string]: Json };
export type PrResult = { [key: string]: Json };
export type GeneratedTitle = { title: string; branch: string | null };
export type SidebarWorkspace = { [key: string]: Json };
export type ToolsStatus = { [key: string]: Json };
export type ConfigFile = { [key: string]: Json };
export type ServerInfo = { [key: string]: Json };
export type ProjectUpdate = { [key: string]: Json };
