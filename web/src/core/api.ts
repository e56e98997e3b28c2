// One function per core command the page uses; the name is the command in
// lowerCamelCase. Optional arguments are always sent, as null when absent.
// The shell's own operations (the window, its picker and clipboard, links and
// the updater) are under `shell`, named the same way after "shell:".
import { invokeCommand as call, commandBytes, CONNECTION_LOST, MAX_MESSAGE_BYTES, messageTooLarge } from "./transport";
import type * as T from "./types";

const opt = <V>(value: V | null | undefined): V | null => value ?? null;

const chatSendArgs = (args: T.ChatSendArgs) => ({
  workspaceId: args.workspaceId,
  display: args.display,
  sent: args.sent,
  attachments: opt(args.attachments),
  origin: opt(args.origin),
  model: opt(args.model),
  variant: opt(args.variant),
  agent: opt(args.agent),
});

/**
 * Null when the message fits in what the core reads at once; else the sentence that says it does
 * not, naming the limit (sending it anyway is refused as well, with the same sentence).
 */
export function chatSendTooLarge(args: T.ChatSendArgs): string | null {
  const bytes = commandBytes("chat_send", chatSendArgs(args));
  return bytes > MAX_MESSAGE_BYTES ? messageTooLarge(bytes) : null;
}

/**
 * A release newer than the running one, as the shell's check found it; handed back to install it.
 * `cannotInstall` says why this copy cannot install it (a copy the system's package manager
 * installed is updated there), null when it can.
 */
export type UpdateHandle = { version: string; cannotInstall: string | null };

const shell = {
  showWindow: () => call<null>("shell:show_window"),
  pickFolder: (title: string) => call<string | null>("shell:pick_folder", { title }),
  /** The window's clipboard image as PNG, null when it holds none. Refused outside the window. */
  clipboardImage: () => call<T.ClipboardImage | null>("shell:clipboard_image"),
  openLink: (url: string) => call<null>("shell:open_link", { url }),
  startDrag: () => call<null>("shell:start_drag"),
  toggleMaximize: () => call<null>("shell:toggle_maximize"),
  /**
   * Why this copy neither checks for updates nor could install one (a build without a release
   * host, a copy the system's package manager updates); null when it updates itself.
   */
  updatesBlocked: async (): Promise<string | null> => {
    const reason = await call<unknown>("shell:updates_blocked");
    if (reason !== null && typeof reason !== "string") throw new Error("the updater gave no reason");
    return reason;
  },
  /** Resolves to null when there is nothing newer to install. */
  checkUpdate: async (): Promise<UpdateHandle | null> => {
    const found = await call<unknown>("shell:check_update");
    if (found === null) return null;
    const { version, cannotInstall } = (found ?? {}) as { version?: unknown; cannotInstall?: unknown };
    if (typeof version !== "string") throw new Error("the update check gave no version");
    if (cannotInstall !== undefined && cannotInstall !== null && typeof cannotInstall !== "string")
      throw new Error("the update check gave no reason the update cannot be installed");
    return { version, cannotInstall: cannotInstall ?? null };
  },
  /** Downloads, verifies and installs `update`; resolves once it is in place (restart to run it). */
  installUpdate: (update: UpdateHandle) =>
    call<null>("shell:install_update", { version: update.version }).then(() => undefined),
  /**
   * Restarts the app into the executable now at its path. A restart that works ends the core's
   * process, and the connection with it, so it is never answered: the lost connection is its end.
   * Rejects with the core's reason when nothing could be started.
   */
  restart: () =>
    call<null>("shell:restart").then(
      () => undefined,
      (error: unknown) => {
        if (error === CONNECTION_LOST) return undefined;
        throw error;
      },
    ),
};

export const CoreApi = {
  probeEnvironment: () => call<T.EnvReport>("probe_environment"),
  addProject: (path: string) => call<T.ProjectView>("add_project", { path }),
  listProjects: () => call<T.ProjectView[]>("list_projects"),
  removeProject: (projectId: string) => call<null>("remove_project", { projectId }),
  listBranches: (projectId: string) => call<string[]>("list_branches", { projectId }),
  createWorkspace: (projectId: string, base?: string | null, initPrompt?: string | null) =>
    call<T.Workspace>("create_workspace", { projectId, base: opt(base), initPrompt: opt(initPrompt) }),
  createQuickChat: (initPrompt?: string | null) =>
    call<T.Workspace>("create_quick_chat", { initPrompt: opt(initPrompt) }),
  renameWorkspaceBranch: (workspaceId: string, branch: string) =>
    call<string | null>("rename_workspace_branch", { workspaceId, branch }),
  clearInitPrompt: (workspaceId: string) => call<null>("clear_init_prompt", { workspaceId }),
  updateProject: (projectId: string, update: T.ProjectUpdate) =>
    call<T.ProjectView>("update_project", { projectId, update }),
  removeWorkspace: (workspaceId: string, force: boolean) =>
    call<null>("remove_workspace", { workspaceId, force }),
  listWorkspaces: () => call<T.Workspace[]>("list_workspaces"),
  renameWorkspace: (workspaceId: string, name: string) =>
    call<null>("rename_workspace", { workspaceId, name }),
  workspaceFileDiff: (workspaceId: string, file: string, against?: string | null) =>
    call<string>("workspace_file_diff", { workspaceId, file, against: opt(against) }),
  discardFile: (workspaceId: string, file: string) => call<null>("discard_file", { workspaceId, file }),
  workspaceFiles: (workspaceId: string) => call<string[]>("workspace_files", { workspaceId }),
  readFile: (workspaceId: string, file: string) => call<T.FileContent>("read_file", { workspaceId, file }),
  commitWorkspace: (workspaceId: string, message: string) =>
    call<string>("commit_workspace", { workspaceId, message }),
  createWorkspacePr: (workspaceId: string, title: string, body: string) =>
    call<T.PrResult>("create_workspace_pr", { workspaceId, title, body }),
  githubListAccounts: () => call<T.AccountView[]>("github_list_accounts"),
  githubStartDeviceLogin: (host?: string | null) =>
    call<string>("github_start_device_login", { host: opt(host) }),
  githubCancelLogin: (loginId: string) => call<null>("github_cancel_login", { loginId }),
  githubAddAccountWithToken: (token: string, host?: string | null, loginId?: string | null) =>
    call<T.AccountView>("github_add_account_with_token", { host: opt(host), token, loginId: opt(loginId) }),
  githubRemoveAccount: (accountId: string) => call<null>("github_remove_account", { accountId }),
  resyncGithub: () => call<null>("resync_github"),
  githubReviewInbox: () => call<T.ReviewItem[]>("github_review_inbox"),
  createWorkspaceFromPr: (projectId: string, prNumber: number) =>
    call<T.Workspace>("create_workspace_from_pr", { projectId, prNumber }),
  listProjectPrs: (projectId: string) => call<T.PrSummary[]>("list_project_prs", { projectId }),
  githubDetectAccount: (projectId: string) =>
    call<T.AccountView | null>("github_detect_account", { projectId }),
  githubRefreshReviewInbox: () => call<null>("github_refresh_review_inbox"),
  chatOpen: (workspaceId: string) => call<T.ChatSnapshot>("chat_open", { workspaceId }),
  chatHistory: (workspaceId: string, beforeSeq: number) =>
    call<T.ChatSnapshot>("chat_history", { workspaceId, beforeSeq }),
  chatSend: (args: T.ChatSendArgs) => call<null>("chat_send", chatSendArgs(args)),
  chatGenerateTitle: (workspaceId: string, text: string) =>
    call<T.GeneratedTitle | null>("chat_generate_title", { workspaceId, text }),
  chatAbort: (workspaceId: string) => call<null>("chat_abort", { workspaceId }),
  chatSetConfig: (workspaceId: string, id: string, value: string) =>
    call<null>("chat_set_config", { workspaceId, id, value }),
  // A missing option id means the user cancelled the request.
  chatAnswerPermission: (workspaceId: string, requestId: string, optionId?: string | null) =>
    call<null>("chat_answer_permission", { workspaceId, requestId, optionId }),
  chatNewSession: (workspaceId: string, reason?: string) =>
    call<null>("chat_new_session", { workspaceId, reason }),
  setActiveWorkspace: (workspaceId: string | null) =>
    call<null>("set_active_workspace", { workspaceId }),
  setAutofixMode: (workspaceId: string, mode: T.AutofixMode) =>
    call<null>("set_autofix_mode", { workspaceId, mode }),
  getSidebarSnapshot: () => call<T.SidebarWorkspace[]>("get_sidebar_snapshot"),
  refreshPrStatus: () => call<null>("refresh_pr_status"),
  requestGitRefresh: (workspaceId: string) => call<null>("request_git_refresh", { workspaceId }),
  workspaceTools: (workspaceId: string) => call<T.ToolsStatus>("workspace_tools", { workspaceId }),
  mcpConnect: (workspaceId: string, name: string) => call<null>("mcp_connect", { workspaceId, name }),
  mcpDisconnect: (workspaceId: string, name: string) =>
    call<null>("mcp_disconnect", { workspaceId, name }),
  readConfig: (scope: string, workspaceId?: string | null) =>
    call<T.ConfigFile>("read_config", { scope, workspaceId: opt(workspaceId) }),
  writeConfig: (scope: string, content: string, workspaceId?: string | null) =>
    call<string>("write_config", { scope, workspaceId: opt(workspaceId), content }),
  getDefaultModel: () => call<string | null>("get_default_model"),
  setDefaultModel: (model: string) => call<null>("set_default_model", { model }),
  restartServer: (workspaceId: string) => call<T.ServerInfo>("restart_server", { workspaceId }),
  openDevtools: () => call<null>("open_devtools"),
  openExternal: (path: string, app?: string | null) => call<null>("open_external", { path, app: opt(app) }),
  logPath: () => call<string | null>("log_path"),
  telemetryPageview: (url: string) => call<null>("telemetry_pageview", { url }),
  telemetryGetEnabled: () => call<boolean>("telemetry_get_enabled"),
  telemetrySetEnabled: (enabled: boolean) => call<null>("telemetry_set_enabled", { enabled }),
  shell,
};

export type CoreApiName = keyof typeof CoreApi;

