// The core's commands and the shell's operations as the core declares them
// (src/commands/command_list.h): each one's arguments with their kinds, and its answer.
// Made by the core's listing, never by hand:
//   build/tests/page/command_table_json --typescript > web/src/core/command-table.ts
// web.unit fails when this file differs from what the core declares.
import type {
  AccountView,
  Attachment,
  AutofixMode,
  ChatSnapshot,
  ClipboardImage,
  ConfigFile,
  DiffStat,
  EnvReport,
  FileChange,
  FileContent,
  GeneratedTitle,
  Json,
  PrResult,
  PrStatus,
  PrSummary,
  ProjectPrompts,
  ProjectUpdate,
  ProjectView,
  ReviewItem,
  ServerInfo,
  SidebarWorkspace,
  ToolsStatus,
  Workspace,
} from "./types";

/** What the page sends for each kind of argument. */
export interface ArgKinds {
  /** A text, kept as data. */
  Text: string;
  /** A text, or none. */
  OptionalText: string | null;
  /** A text that becomes a file path, a git argument or a command line: refused with a NUL. */
  Path: string;
  /** Such a text, or none. */
  OptionalPath: string | null;
  /** An integer within the signed 64-bit range. */
  Integer: number;
  /** True or false. */
  Boolean: boolean;
  /** Any value, passed on unread, or none. */
  OptionalJson: Json | null;
  /** The attachments of a message, or none. */
  Attachments: Attachment[] | null;
  /** A project update. */
  ProjectUpdate: ProjectUpdate;
  /** "off", "auto" or "super". */
  AutofixMode: AutofixMode;
}

/** Every command and shell operation, by name: its arguments and its answer. */
export interface CommandTable {
  "add_project": {
    args: {
      path: ArgKinds["Path"];
    };
    answer: ProjectView;
  };
  "chat_abort": {
    args: {
      workspaceId: ArgKinds["Text"];
    };
    answer: null;
  };
  "chat_answer_permission": {
    args: {
      workspaceId: ArgKinds["Text"];
      requestId: ArgKinds["Text"];
      optionId?: ArgKinds["OptionalText"];
    };
    answer: null;
  };
  "chat_generate_title": {
    args: {
      workspaceId: ArgKinds["Text"];
      text: ArgKinds["Text"];
    };
    answer: GeneratedTitle | null;
  };
  "chat_history": {
    args: {
      workspaceId: ArgKinds["Text"];
      beforeSeq: ArgKinds["Integer"];
    };
    answer: ChatSnapshot;
  };
  "chat_new_session": {
    args: {
      workspaceId: ArgKinds["Text"];
      reason?: ArgKinds["OptionalText"];
    };
    answer: null;
  };
  "chat_open": {
    args: {
      workspaceId: ArgKinds["Text"];
    };
    answer: ChatSnapshot;
  };
  "chat_send": {
    args: {
      workspaceId: ArgKinds["Text"];
      display: ArgKinds["Text"];
      sent: ArgKinds["Text"];
      attachments?: ArgKinds["Attachments"];
      origin?: ArgKinds["OptionalText"];
      model?: ArgKinds["OptionalText"];
      variant?: ArgKinds["OptionalText"];
      agent?: ArgKinds["OptionalText"];
    };
    answer: null;
  };
  "chat_set_config": {
    args: {
      workspaceId: ArgKinds["Text"];
      id: ArgKinds["Text"];
      value: ArgKinds["Text"];
    };
    answer: null;
  };
  "clear_init_prompt": {
    args: {
      workspaceId: ArgKinds["Text"];
    };
    answer: null;
  };
  "commit_workspace": {
    args: {
      workspaceId: ArgKinds["Text"];
      message: ArgKinds["Text"];
    };
    answer: string;
  };
  "create_quick_chat": {
    args: {
      initPrompt?: ArgKinds["OptionalText"];
    };
    answer: Workspace;
  };
  "create_workspace": {
    args: {
      projectId: ArgKinds["Text"];
      base?: ArgKinds["OptionalPath"];
      initPrompt?: ArgKinds["OptionalText"];
    };
    answer: Workspace;
  };
  "create_workspace_from_pr": {
    args: {
      projectId: ArgKinds["Text"];
      prNumber: ArgKinds["Integer"];
    };
    answer: Workspace;
  };
  "create_workspace_pr": {
    args: {
      workspaceId: ArgKinds["Text"];
      title: ArgKinds["Text"];
      body: ArgKinds["Text"];
    };
    answer: PrResult;
  };
  "discard_file": {
    args: {
      workspaceId: ArgKinds["Text"];
      file: ArgKinds["Path"];
    };
    answer: null;
  };
  "get_default_model": {
    args: Record<never, never>;
    answer: string | null;
  };
  "get_project_prompts": {
    args: {
      projectId: ArgKinds["Text"];
    };
    answer: ProjectPrompts;
  };
  "get_sidebar_snapshot": {
    args: Record<never, never>;
    answer: SidebarWorkspace[];
  };
  "github_add_account_with_token": {
    args: {
      host?: ArgKinds["OptionalPath"];
      token: ArgKinds["Text"];
      loginId?: ArgKinds["OptionalText"];
    };
    answer: AccountView;
  };
  "github_cancel_login": {
    args: {
      loginId: ArgKinds["Text"];
    };
    answer: null;
  };
  "github_detect_account": {
    args: {
      projectId: ArgKinds["Text"];
    };
    answer: AccountView | null;
  };
  "github_list_accounts": {
    args: Record<never, never>;
    answer: AccountView[];
  };
  "github_refresh_review_inbox": {
    args: Record<never, never>;
    answer: null;
  };
  "github_remove_account": {
    args: {
      accountId: ArgKinds["Text"];
    };
    answer: null;
  };
  "github_review_inbox": {
    args: Record<never, never>;
    answer: ReviewItem[];
  };
  "github_start_device_login": {
    args: {
      host?: ArgKinds["OptionalPath"];
    };
    answer: string;
  };
  "list_branches": {
    args: {
      projectId: ArgKinds["Text"];
    };
    answer: string[];
  };
  "list_project_prs": {
    args: {
      projectId: ArgKinds["Text"];
    };
    answer: PrSummary[];
  };
  "list_projects": {
    args: Record<never, never>;
    answer: ProjectView[];
  };
  "list_remotes": {
    args: {
      workspaceId: ArgKinds["Text"];
    };
    answer: Json[];
  };
  "list_servers": {
    args: Record<never, never>;
    answer: ServerInfo[];
  };
  "list_workspaces": {
    args: Record<never, never>;
    answer: Workspace[];
  };
  "log_path": {
    args: Record<never, never>;
    answer: string | null;
  };
  "mcp_connect": {
    args: {
      workspaceId: ArgKinds["Text"];
      name: ArgKinds["Text"];
    };
    answer: null;
  };
  "mcp_disconnect": {
    args: {
      workspaceId: ArgKinds["Text"];
      name: ArgKinds["Text"];
    };
    answer: null;
  };
  "merge_workspace": {
    args: {
      workspaceId: ArgKinds["Text"];
    };
    answer: Json;
  };
  "open_devtools": {
    args: Record<never, never>;
    answer: null;
  };
  "open_external": {
    args: {
      path: ArgKinds["Path"];
      app?: ArgKinds["OptionalPath"];
    };
    answer: null;
  };
  "probe_environment": {
    args: Record<never, never>;
    answer: EnvReport;
  };
  "push_workspace": {
    args: {
      workspaceId: ArgKinds["Text"];
    };
    answer: Json;
  };
  "read_config": {
    args: {
      scope: ArgKinds["Text"];
      workspaceId?: ArgKinds["OptionalText"];
    };
    answer: ConfigFile;
  };
  "read_file": {
    args: {
      workspaceId: ArgKinds["Text"];
      file: ArgKinds["Path"];
    };
    answer: FileContent;
  };
  "refresh_pr_status": {
    args: Record<never, never>;
    answer: null;
  };
  "remove_project": {
    args: {
      projectId: ArgKinds["Text"];
    };
    answer: null;
  };
  "remove_workspace": {
    args: {
      workspaceId: ArgKinds["Text"];
      force: ArgKinds["Boolean"];
    };
    answer: null;
  };
  "rename_workspace": {
    args: {
      workspaceId: ArgKinds["Text"];
      name: ArgKinds["Text"];
    };
    answer: null;
  };
  "rename_workspace_branch": {
    args: {
      workspaceId: ArgKinds["Text"];
      branch: ArgKinds["Text"];
    };
    answer: string | null;
  };
  "request_git_refresh": {
    args: {
      workspaceId: ArgKinds["Text"];
    };
    answer: null;
  };
  "restart_server": {
    args: {
      workspaceId: ArgKinds["Text"];
    };
    answer: ServerInfo;
  };
  "resync_github": {
    args: Record<never, never>;
    answer: null;
  };
  "server_status": {
    args: {
      workspaceId: ArgKinds["Text"];
    };
    answer: ServerInfo | null;
  };
  "set_active_workspace": {
    args: {
      workspaceId?: ArgKinds["OptionalText"];
    };
    answer: null;
  };
  "set_autofix_mode": {
    args: {
      workspaceId: ArgKinds["Text"];
      mode: ArgKinds["AutofixMode"];
    };
    answer: null;
  };
  "set_default_model": {
    args: {
      model: ArgKinds["Text"];
    };
    answer: null;
  };
  "shell:check_update": {
    args: Record<never, never>;
    answer: { version: string; cannotInstall?: string } | null;
  };
  "shell:clipboard_image": {
    args: Record<never, never>;
    answer: ClipboardImage | null;
  };
  "shell:install_update": {
    args: {
      version: ArgKinds["Text"];
    };
    answer: null;
  };
  "shell:open_link": {
    args: {
      url: ArgKinds["Text"];
    };
    answer: null;
  };
  "shell:pick_folder": {
    args: {
      title?: ArgKinds["OptionalText"];
    };
    answer: string | null;
  };
  "shell:restart": {
    args: Record<never, never>;
    answer: null;
  };
  "shell:show_window": {
    args: Record<never, never>;
    answer: null;
  };
  "shell:start_drag": {
    args: Record<never, never>;
    answer: null;
  };
  "shell:toggle_maximize": {
    args: Record<never, never>;
    answer: null;
  };
  "shell:updates_blocked": {
    args: Record<never, never>;
    answer: string | null;
  };
  "start_server": {
    args: {
      workspaceId: ArgKinds["Text"];
    };
    answer: ServerInfo;
  };
  "stop_server": {
    args: {
      workspaceId: ArgKinds["Text"];
    };
    answer: null;
  };
  "telemetry_event": {
    args: {
      name: ArgKinds["Text"];
      url: ArgKinds["Text"];
      data?: ArgKinds["OptionalJson"];
    };
    answer: null;
  };
  "telemetry_get_enabled": {
    args: Record<never, never>;
    answer: boolean;
  };
  "telemetry_pageview": {
    args: {
      url: ArgKinds["Text"];
    };
    answer: null;
  };
  "telemetry_set_enabled": {
    args: {
      enabled: ArgKinds["Boolean"];
    };
    answer: null;
  };
  "touch_server": {
    args: {
      workspaceId: ArgKinds["Text"];
    };
    answer: null;
  };
  "update_project": {
    args: {
      projectId: ArgKinds["Text"];
      update: ArgKinds["ProjectUpdate"];
    };
    answer: ProjectView;
  };
  "workspace_changes": {
    args: {
      workspaceId: ArgKinds["Text"];
      against?: ArgKinds["OptionalPath"];
    };
    answer: FileChange[];
  };
  "workspace_diff_stat": {
    args: {
      workspaceId: ArgKinds["Text"];
    };
    answer: DiffStat;
  };
  "workspace_file_diff": {
    args: {
      workspaceId: ArgKinds["Text"];
      file: ArgKinds["Path"];
      against?: ArgKinds["OptionalPath"];
    };
    answer: string;
  };
  "workspace_files": {
    args: {
      workspaceId: ArgKinds["Text"];
    };
    answer: string[];
  };
  "workspace_pr_status": {
    args: {
      workspaceId: ArgKinds["Text"];
    };
    answer: PrStatus | null;
  };
  "workspace_tools": {
    args: {
      workspaceId: ArgKinds["Text"];
    };
    answer: ToolsStatus;
  };
  "write_config": {
    args: {
      scope: ArgKinds["Text"];
      workspaceId?: ArgKinds["OptionalText"];
      content: ArgKinds["Text"];
    };
    answer: string;
  };
}
