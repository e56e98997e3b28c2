// One function per core command the page uses; the name is the command in
// lowerCamelCase. Optional arguments are always sent, as null when absent.
// The shell's own operations (the window, its picker and clipboard, links and
// the updater) are under `shell`, named the same way after "shell:".
import type { CommandTable } from "./command-table";
import { invokeCommand, commandBytes, CONNECTION_LOST, MAX_MESSAGE_BYTES, messageTooLarge } from "./transport";
import type * as T from "./types";

type CommandName = keyof CommandTable;
type ArgsOf<K extends CommandName> = CommandTable[K]["args"];

/**
 * Sends one command with the arguments its declaration in the core names (command-table.ts, made
 * from that declaration), and answers with what it declares: a key the core does not declare, one
 * it requires left out, or a value of another type does not compile.
 */
function call<K extends CommandName>(
  cmd: K,
  ...args: keyof ArgsOf<K> extends never ? [] : [ArgsOf<K>]
): Promise<CommandTable[K]["answer"]> {
  return invokeCommand<CommandTable[K]["answer"]>(cmd, args[0] as Record<string, unknown> | undefined);
}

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
  showWindow: () => call("shell:show_window"),
  pickFolder: (title: string) => call("shell:pick_folder", { title }),
  /** The window's clipboard image as PNG, null when it holds none. Refused outside the window. */
  clipboardImage: () => call("shell:clipboard_image"),
  openLink: (url: string) => call("shell:open_link", { url }),
  startDrag: () => call("shell:start_drag"),
  toggleMaximize: () => call("shell:toggle_maximize"),
  /**
   * Why this copy neither checks for updates nor could install one (a build without a release
   * host, a copy the system's package manager updates); null when it updates itself.
   */
  updatesBlocked: async (): Promise<string | null> => {
    const reason: unknown = await call("shell:updates_blocked");
    if (reason !== null && typeof reason !== "string") throw new Error("the updater gave no reason");
    return reason;
  },
  /** Resolves to null when there is nothing newer to install. */
  checkUpdate: async (): Promise<UpdateHandle | null> => {
    const found: unknown = await call("shell:check_update");
    if (found === null) return null;
    const { version, cannotInstall } = (found ?? {}) as { version?: unknown; cannotInstall?: unknown };
    if (typeof version !== "string") throw new Error("the update check gave no version");
    if (cannotInstall !== undefined && cannotInstall !== null && typeof cannotInstall !== "string")
      throw new Error("the update check gave no reason the update cannot be installed");
    return { version, cannotInstall: cannotInstall ?? null };
  },
  /** Downloads, verifies and installs `update`; resolves once it is in place (restart to run it). */
  installUpdate: (update: UpdateHandle) =>
    call("shell:install_update", { version: update.version }).then(() => undefined),
  /**
   * Restarts the app into the executable now at its path. A restart that works ends the core's
   * process, and the connection with it, so it is never answered: the lost connection is its end.
   * Rejects with the core's reason when nothing could be started.
   */
  restart: () =>
    call("shell:restart").then(
      () => undefined,
      (error: unknown) => {
        if (error === CONNECTION_LOST) return undefined;
        throw error;
      },
    ),
};

export const CoreApi = {
  probeEnvironment: () => call("probe_environment"),
  addProject: (path: string) => call("add_project", { path }),
  listProjects: () => call("list_projects"),
  removeProject: (projectId: string) => call("remove_project", { projectId }),
  listBranches: (projectId: string) => call("list_branches", { projectId }),
  createWorkspace: (projectId: string, base?: string | null, initPrompt?: string | null) =>
    call("create_workspace", { projectId, base: opt(base), initPrompt: opt(initPrompt) }),
  createQuickChat: (initPrompt?: string | null) =>
    call("create_quick_chat", { initPrompt: opt(initPrompt) }),
  renameWorkspaceBranch: (workspaceId: string, branch: string) =>
    call("rename_workspace_branch", { workspaceId, branch }),
  clearInitPrompt: (workspaceId: string) => call("clear_init_prompt", { workspaceId }),
  updateProject: (projectId: string, update: T.ProjectUpdate) =>
    call("update_project", { projectId, update }),
  removeWorkspace: (workspaceId: string, force: boolean) =>
    call("remove_workspace", { workspaceId, force }),
  listWorkspaces: () => call("list_workspaces"),
  renameWorkspace: (workspaceId: string, name: string) =>
    call("rename_workspace", { workspaceId, name }),
  workspaceFileDiff: (workspaceId: string, file: string, against?: string | null) =>
    call("workspace_file_diff", { workspaceId, file, against: opt(against) }),
  discardFile: (workspaceId: string, file: string) => call("discard_file", { workspaceId, file }),
  workspaceFiles: (workspaceId: string) => call("workspace_files", { workspaceId }),
  readFile: (workspaceId: string, file: string) => call("read_file", { workspaceId, file }),
  commitWorkspace: (workspaceId: string, message: string) =>
    call("commit_workspace", { workspaceId, message }),
  createWorkspacePr: (workspaceId: string, title: string, body: string) =>
    call("create_workspace_pr", { workspaceId, title, body }),
  githubListAccounts: () => call("github_list_accounts"),
  githubStartDeviceLogin: (host?: string | null) =>
    call("github_start_device_login", { host: opt(host) }),
  githubCancelLogin: (loginId: string) => call("github_cancel_login", { loginId }),
  githubAddAccountWithToken: (token: string, host?: string | null, loginId?: string | null) =>
    call("github_add_account_with_token", { host: opt(host), token, loginId: opt(loginId) }),
  githubRemoveAccount: (accountId: string) => call("github_remove_account", { accountId }),
  resyncGithub: () => call("resync_github"),
  githubReviewInbox: () => call("github_review_inbox"),
  createWorkspaceFromPr: (projectId: string, prNumber: number) =>
    call("create_workspace_from_pr", { projectId, prNumber }),
  listProjectPrs: (projectId: string) => call("list_project_prs", { projectId }),
  githubDetectAccount: (projectId: string) =>
    call("github_detect_account", { projectId }),
  githubRefreshReviewInbox: () => call("github_refresh_review_inbox"),
  chatOpen: (workspaceId: string) => call("chat_open", { workspaceId }),
  chatHistory: (workspaceId: string, beforeSeq: number) =>
    call("chat_history", { workspaceId, beforeSeq }),
  chatSend: (args: T.ChatSendArgs) => call("chat_send", chatSendArgs(args)),
  chatGenerateTitle: (workspaceId: string, text: string) =>
    call("chat_generate_title", { workspaceId, text }),
  chatAbort: (workspaceId: string) => call("chat_abort", { workspaceId }),
  chatSetConfig: (workspaceId: string, id: string, value: string) =>
    call("chat_set_config", { workspaceId, id, value }),
  // A missing option id means the user cancelled the request.
  chatAnswerPermission: (workspaceId: string, requestId: string, optionId?: string | null) =>
    call("chat_answer_permission", { workspaceId, requestId, optionId }),
  chatNewSession: (workspaceId: string, reason?: string) =>
    call("chat_new_session", { workspaceId, reason }),
  setActiveWorkspace: (workspaceId: string | null) =>
    call("set_active_workspace", { workspaceId }),
  setAutofixMode: (workspaceId: string, mode: T.AutofixMode) =>
    call("set_autofix_mode", { workspaceId, mode }),
  getSidebarSnapshot: () => call("get_sidebar_snapshot"),
  refreshPrStatus: () => call("refresh_pr_status"),
  requestGitRefresh: (workspaceId: string) => call("request_git_refresh", { workspaceId }),
  workspaceTools: (workspaceId: string) => call("workspace_tools", { workspaceId }),
  mcpConnect: (workspaceId: string, name: string) => call("mcp_connect", { workspaceId, name }),
  mcpDisconnect: (workspaceId: string, name: string) =>
    call("mcp_disconnect", { workspaceId, name }),
  readConfig: (scope: string, workspaceId?: string | null) =>
    call("read_config", { scope, workspaceId: opt(workspaceId) }),
  writeConfig: (scope: string, content: string, workspaceId?: string | null) =>
    call("write_config", { scope, workspaceId: opt(workspaceId), content }),
  getDefaultModel: () => call("get_default_model"),
  setDefaultModel: (model: string) => call("set_default_model", { model }),
  restartServer: (workspaceId: string) => call("restart_server", { workspaceId }),
  openDevtools: () => call("open_devtools"),
  openExternal: (path: string, app?: string | null) => call("open_external", { path, app: opt(app) }),
  logPath: () => call("log_path"),
  telemetryPageview: (url: string) => call("telemetry_pageview", { url }),
  telemetryGetEnabled: () => call("telemetry_get_enabled"),
  telemetrySetEnabled: (enabled: boolean) => call("telemetry_set_enabled", { enabled }),
  shell,
};

export type CoreApiName = keyof typeof CoreApi;

