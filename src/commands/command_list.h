// Every command and every shell operation, each declared once (declaration.h): the struct its
// body receives, and its name, answer, run, services and arguments. The table (command_table.cpp)
// is made of these rows in this order, sorted by name; the page's calls are checked against their
// listing (web/src/core/command-table.ts, tests/page/command_table_json.cpp).
//
// What each command does is said where its body is installed (the `*_commands.cpp` files, the
// shell's operations in bridge/shell_bodies.h).
#pragma once

#include <tuple>

#include "commands/declaration.h"

namespace commands {

// The shell's operations were always answered so for an absent text or one of another type.
inline constexpr ArgOptions kShellRefusal = {.refusal = "expected a string"};

// The path is a PathArg, so a text holding a NUL is refused while decoding and the body never sees
// one.
struct AddProject {
  PathArg path;
};
// The std::type_identity parameter carries the type alone, so a row is had without making an
// AddProject, and its template argument lets argument-dependent lookup find the overload in this
// namespace. The member pointer ties the page's key to a field, and the field's type picks the
// decode_arg overload.
constexpr auto declaration(std::type_identity<AddProject>) {
  return command<AddProject>("add_project", "ProjectView", Run::Sync, {Service::Registry})
      .arg("path", &AddProject::path);
}

struct ChatAbort {
  std::string workspace_id;
};
// The body answers a bare null, as the answer text promises. That text feeds the page's listing
// while the body returns untyped JSON, so the two have to be changed together.
constexpr auto declaration(std::type_identity<ChatAbort>) {
  return command<ChatAbort>("chat_abort", "null", Run::Sync, {Service::Chat})
      .arg("workspaceId", &ChatAbort::workspace_id);
}

// request_id and option_id go to the chat as they came. option_id may be null, and the chat then
// gets an empty optional and not an empty text.
struct ChatAnswerPermission {
  std::string workspace_id;
  std::string request_id;
  std::optional<std::string> option_id;
};
constexpr auto declaration(std::type_identity<ChatAnswerPermission>) {
  return command<ChatAnswerPermission>("chat_answer_permission", "null", Run::Sync, {Service::Chat})
      .arg("workspaceId", &ChatAnswerPermission::workspace_id)
      .arg("requestId", &ChatAnswerPermission::request_id)
      .arg("optionId", &ChatAnswerPermission::option_id);
}

struct ChatGenerateTitle {
  std::string workspace_id;
  std::string text;
};
// The registry is listed because the body looks up the workspace's folder first and fails with
// "unknown workspace" when there is none. The chat may give no title, which to_json writes as
// null, hence the second half of the answer type.
constexpr auto declaration(std::type_identity<ChatGenerateTitle>) {
  return command<ChatGenerateTitle>("chat_generate_title", "GeneratedTitle | null", Run::Async,
                                    {Service::Registry, Service::Chat})
      .arg("workspaceId", &ChatGenerateTitle::workspace_id)
      .arg("text", &ChatGenerateTitle::text);
}

// before_seq is a plain integer, so a null is refused: the newest page is chat_open's to answer,
// which passes no bound. The 0 only gives the field a defined value until decode_arg writes it.
struct ChatHistory {
  std::string workspace_id;
  int64_t before_seq = 0;
};
// The body asks for a page with the same limit of 50 as chat_open, but does not call ensure. It
// needs no folder, so the registry is not listed.
constexpr auto declaration(std::type_identity<ChatHistory>) {
  return command<ChatHistory>("chat_history", "ChatSnapshot", Run::Sync, {Service::Chat})
      .arg("workspaceId", &ChatHistory::workspace_id)
      .arg("beforeSeq", &ChatHistory::before_seq);
}

// reason is free text to the decoder and is sorted out in the body: exactly "compacted" gives
// SessionReason::Compacted, while null, "cleared" or "Compacted" gives Cleared.
struct ChatNewSession {
  std::string workspace_id;
  std::optional<std::string> reason;
};
constexpr auto declaration(std::type_identity<ChatNewSession>) {
  return command<ChatNewSession>("chat_new_session", "null", Run::Sync,
                                 {Service::Registry, Service::Chat})
      .arg("workspaceId", &ChatNewSession::workspace_id)
      .arg("reason", &ChatNewSession::reason);
}

struct ChatOpen {
  std::string workspace_id;
};
// The body keeps a fixed order: the folder from the registry, then ensure, then the newest page.
// ensure loads or creates the conversation that the page is read from, so it has to come first.
constexpr auto declaration(std::type_identity<ChatOpen>) {
  return command<ChatOpen>("chat_open", "ChatSnapshot", Run::Sync,
                           {Service::Registry, Service::Chat})
      .arg("workspaceId", &ChatOpen::workspace_id);
}

// display and sent are both plain texts, so swapping them here or in the body's call would still
// compile. A null attachments decodes to an empty list. origin is not checked on decoding: the
// body maps "slash" to TurnOrigin::Slash and an unknown word or null to User.
struct ChatSend {
  std::string workspace_id;
  std::string display;
  std::string sent;
  std::vector<chat::model::Attachment> attachments;
  std::optional<std::string> origin;
  std::optional<std::string> model;
  std::optional<std::string> variant;
  std::optional<std::string> agent;
};
// The null is how a successful support::Status is answered; a failed send comes back as its error
// text. model, variant and agent reach the chat as empty optionals when null, so the page can
// leave a choice out.
constexpr auto declaration(std::type_identity<ChatSend>) {
  return command<ChatSend>("chat_send", "null", Run::Sync, {Service::Registry, Service::Chat})
      .arg("workspaceId", &ChatSend::workspace_id)
      .arg("display", &ChatSend::display)
      .arg("sent", &ChatSend::sent)
      .arg("attachments", &ChatSend::attachments)
      .arg("origin", &ChatSend::origin)
      .arg("model", &ChatSend::model)
      .arg("variant", &ChatSend::variant)
      .arg("agent", &ChatSend::agent);
}

// id is the option's, passed to set_config as option_id, and not the workspace's.
struct ChatSetConfig {
  std::string workspace_id;
  std::string id;
  std::string value;
};
constexpr auto declaration(std::type_identity<ChatSetConfig>) {
  return command<ChatSetConfig>("chat_set_config", "null", Run::Sync, {Service::Chat})
      .arg("workspaceId", &ChatSetConfig::workspace_id)
      .arg("id", &ChatSetConfig::id)
      .arg("value", &ChatSetConfig::value);
}

struct ClearInitPrompt {
  std::string workspace_id;
};
constexpr auto declaration(std::type_identity<ClearInitPrompt>) {
  return command<ClearInitPrompt>("clear_init_prompt", "null", Run::Sync, {Service::Registry})
      .arg("workspaceId", &ClearInitPrompt::workspace_id);
}

// message is a MessageArg and not a std::string so that a NUL is refused on decoding; handed on as
// a C string, the text would otherwise end at the NUL.
struct CommitWorkspace {
  std::string workspace_id;
  MessageArg message;
};
constexpr auto declaration(std::type_identity<CommitWorkspace>) {
  return command<CommitWorkspace>("commit_workspace", "string", Run::Sync, {Service::Registry})
      .arg("workspaceId", &CommitWorkspace::workspace_id)
      .arg("message", &CommitWorkspace::message);
}

// A null leaves init_prompt empty, which the body can tell from a text of no characters.
struct CreateQuickChat {
  std::optional<std::string> init_prompt;
};
constexpr auto declaration(std::type_identity<CreateQuickChat>) {
  return command<CreateQuickChat>("create_quick_chat", "Workspace", Run::Sync,
                                  {Service::Registry, Service::Supervisor, Service::Telemetry})
      .arg("initPrompt", &CreateQuickChat::init_prompt);
}

struct CreateWorkspace {
  std::string project_id;
  std::optional<PathArg> base;
  std::optional<std::string> init_prompt;
};
// The keys are the page's camelCase and the members are snake_case. The strings here are the link
// between them, so a member can be renamed without touching the page's calls, but a key cannot.
constexpr auto declaration(std::type_identity<CreateWorkspace>) {
  return command<CreateWorkspace>(
             "create_workspace", "Workspace", Run::Sync,
             {Service::Registry, Service::Watcher, Service::Supervisor, Service::Telemetry})
      .arg("projectId", &CreateWorkspace::project_id)
      .arg("base", &CreateWorkspace::base)
      .arg("initPrompt", &CreateWorkspace::init_prompt);
}

// pr_number is read as a JSON integer, so 12 is taken and the text "12" is refused. The 0 only
// keeps the field from being indeterminate before decoding.
struct CreateWorkspaceFromPr {
  std::string project_id;
  int64_t pr_number = 0;
};
constexpr auto declaration(std::type_identity<CreateWorkspaceFromPr>) {
  return command<CreateWorkspaceFromPr>("create_workspace_from_pr", "Workspace", Run::Async,
                                        {Service::Registry, Service::Github, Service::Watcher,
                                         Service::Supervisor, Service::Telemetry})
      .arg("projectId", &CreateWorkspaceFromPr::project_id)
      .arg("prNumber", &CreateWorkspaceFromPr::pr_number);
}

// The member named body is a text the page sends, and not the command body that is installed for
// this row.
struct CreateWorkspacePr {
  std::string workspace_id;
  std::string title;
  std::string body;
};
constexpr auto declaration(std::type_identity<CreateWorkspacePr>) {
  return command<CreateWorkspacePr>(
             "create_workspace_pr", "PrResult", Run::Async,
             {Service::Registry, Service::Github, Service::Supervisor, Service::Telemetry})
      .arg("workspaceId", &CreateWorkspacePr::workspace_id)
      .arg("title", &CreateWorkspacePr::title)
      .arg("body", &CreateWorkspacePr::body);
}

// A NUL in file is refused before the body runs, so a name cut short at the NUL cannot pick out a
// different file to discard.
struct DiscardFile {
  std::string workspace_id;
  PathArg file;
};
constexpr auto declaration(std::type_identity<DiscardFile>) {
  return command<DiscardFile>("discard_file", "null", Run::Sync,
                              {Service::Registry, Service::Watcher})
      .arg("workspaceId", &DiscardFile::workspace_id)
      .arg("file", &DiscardFile::file);
}

// Has no members because the command takes no arguments. The type still has to exist and be its
// own, as CommandList, kListed and Dispatcher::add tell rows apart by type.
struct GetDefaultModel {};
constexpr auto declaration(std::type_identity<GetDefaultModel>) {
  return command<GetDefaultModel>("get_default_model", "string | null", Run::Sync);
}

struct GetProjectPrompts {
  std::string project_id;
};
constexpr auto declaration(std::type_identity<GetProjectPrompts>) {
  return command<GetProjectPrompts>("get_project_prompts", "ProjectPrompts", Run::Sync,
                                    {Service::Registry})
      .arg("projectId", &GetProjectPrompts::project_id);
}

struct GetSidebarSnapshot {};
// The answer type is a bare array, so a sidebar with nothing in it has to be written as [] and not
// as null.
constexpr auto declaration(std::type_identity<GetSidebarSnapshot>) {
  return command<GetSidebarSnapshot>("get_sidebar_snapshot", "SidebarWorkspace[]", Run::Sync,
                                     {Service::Registry, Service::Watcher, Service::Supervisor});
}

// host is a PathArg for its NUL check, and null leaves it unset. login_id may be null too, while
// token has to be a text.
struct GithubAddAccountWithToken {
  std::optional<PathArg> host;
  std::string token;
  std::optional<std::string> login_id;
};
constexpr auto declaration(std::type_identity<GithubAddAccountWithToken>) {
  return command<GithubAddAccountWithToken>("github_add_account_with_token", "AccountView",
                                            Run::Async, {Service::Github})
      .arg("host", &GithubAddAccountWithToken::host)
      .arg("token", &GithubAddAccountWithToken::token)
      .arg("loginId", &GithubAddAccountWithToken::login_id);
}

// login_id is required here and optional in github_add_account_with_token: without one there is
// nothing to cancel.
struct GithubCancelLogin {
  std::string login_id;
};
constexpr auto declaration(std::type_identity<GithubCancelLogin>) {
  return command<GithubCancelLogin>("github_cancel_login", "null", Run::Sync, {Service::Github})
      .arg("loginId", &GithubCancelLogin::login_id);
}

struct GithubDetectAccount {
  std::string project_id;
};
// The registry is listed because the call starts from a project id; the other github_ rows name no
// project and list Github alone. A null answer is a success without an account, apart from an
// error.
constexpr auto declaration(std::type_identity<GithubDetectAccount>) {
  return command<GithubDetectAccount>("github_detect_account", "AccountView | null", Run::Sync,
                                      {Service::Registry, Service::Github})
      .arg("projectId", &GithubDetectAccount::project_id);
}

struct GithubListAccounts {};
constexpr auto declaration(std::type_identity<GithubListAccounts>) {
  return command<GithubListAccounts>("github_list_accounts", "AccountView[]", Run::Sync,
                                     {Service::Github});
}

struct GithubRefreshReviewInbox {};
// Answers null and not the items, so the page reads those with github_review_inbox.
constexpr auto declaration(std::type_identity<GithubRefreshReviewInbox>) {
  return command<GithubRefreshReviewInbox>("github_refresh_review_inbox", "null", Run::Async,
                                           {Service::Github});
}

struct GithubRemoveAccount {
  std::string account_id;
};
constexpr auto declaration(std::type_identity<GithubRemoveAccount>) {
  return command<GithubRemoveAccount>("github_remove_account", "null", Run::Sync, {Service::Github})
      .arg("accountId", &GithubRemoveAccount::account_id);
}

struct GithubReviewInbox {};
constexpr auto declaration(std::type_identity<GithubReviewInbox>) {
  return command<GithubReviewInbox>("github_review_inbox", "ReviewItem[]", Run::Sync,
                                    {Service::Github});
}

struct GithubStartDeviceLogin {
  std::optional<PathArg> host;
};
constexpr auto declaration(std::type_identity<GithubStartDeviceLogin>) {
  return command<GithubStartDeviceLogin>("github_start_device_login", "string", Run::Sync,
                                         {Service::Github})
      .arg("host", &GithubStartDeviceLogin::host);
}

struct ListBranches {
  std::string project_id;
};
constexpr auto declaration(std::type_identity<ListBranches>) {
  return command<ListBranches>("list_branches", "string[]", Run::Sync, {Service::Registry})
      .arg("projectId", &ListBranches::project_id);
}

struct ListProjectPrs {
  std::string project_id;
};
constexpr auto declaration(std::type_identity<ListProjectPrs>) {
  return command<ListProjectPrs>("list_project_prs", "PrSummary[]", Run::Async,
                                 {Service::Registry, Service::Github})
      .arg("projectId", &ListProjectPrs::project_id);
}

struct ListProjects {};
constexpr auto declaration(std::type_identity<ListProjects>) {
  return command<ListProjects>("list_projects", "ProjectView[]", Run::Sync, {Service::Registry});
}

struct ListRemotes {
  std::string workspace_id;
};
// Json[] names no record type: the page's listing promises a list but says nothing about the
// fields of its elements.
constexpr auto declaration(std::type_identity<ListRemotes>) {
  return command<ListRemotes>("list_remotes", "Json[]", Run::Sync, {Service::Registry})
      .arg("workspaceId", &ListRemotes::workspace_id);
}

struct ListServers {};
constexpr auto declaration(std::type_identity<ListServers>) {
  return command<ListServers>("list_servers", "ServerInfo[]", Run::Sync, {Service::Servers});
}

struct ListWorkspaces {};
constexpr auto declaration(std::type_identity<ListWorkspaces>) {
  return command<ListWorkspaces>("list_workspaces", "Workspace[]", Run::Sync, {Service::Registry});
}

struct LogPath {};
constexpr auto declaration(std::type_identity<LogPath>) {
  return command<LogPath>("log_path", "string | null", Run::Sync);
}

struct McpConnect {
  std::string workspace_id;
  std::string name;
};
constexpr auto declaration(std::type_identity<McpConnect>) {
  return command<McpConnect>("mcp_connect", "null", Run::Async, {Service::Servers})
      .arg("workspaceId", &McpConnect::workspace_id)
      .arg("name", &McpConnect::name);
}

struct McpDisconnect {
  std::string workspace_id;
  std::string name;
};
constexpr auto declaration(std::type_identity<McpDisconnect>) {
  return command<McpDisconnect>("mcp_disconnect", "null", Run::Async, {Service::Servers})
      .arg("workspaceId", &McpDisconnect::workspace_id)
      .arg("name", &McpDisconnect::name);
}

struct MergeWorkspace {
  std::string workspace_id;
};
constexpr auto declaration(std::type_identity<MergeWorkspace>) {
  return command<MergeWorkspace>("merge_workspace", "Json", Run::Sync,
                                 {Service::Registry, Service::Supervisor})
      .arg("workspaceId", &MergeWorkspace::workspace_id);
}

struct OpenDevtools {};
constexpr auto declaration(std::type_identity<OpenDevtools>) {
  return command<OpenDevtools>("open_devtools", "null", Run::Sync);
}

// Both members get the NUL check, but only app may be null. The optional then stays empty, and
// what to open the path with is left to the body.
struct OpenExternal {
  PathArg path;
  std::optional<PathArg> app;
};
constexpr auto declaration(std::type_identity<OpenExternal>) {
  return command<OpenExternal>("open_external", "null", Run::Sync)
      .arg("path", &OpenExternal::path)
      .arg("app", &OpenExternal::app);
}

struct ProbeEnvironment {};
constexpr auto declaration(std::type_identity<ProbeEnvironment>) {
  return command<ProbeEnvironment>("probe_environment", "EnvReport", Run::Sync);
}

struct PushWorkspace {
  std::string workspace_id;
};
constexpr auto declaration(std::type_identity<PushWorkspace>) {
  return command<PushWorkspace>("push_workspace", "Json", Run::Sync,
                                {Service::Registry, Service::Supervisor})
      .arg("workspaceId", &PushWorkspace::workspace_id);
}

// workspace_id is optional, so a scope can be sent without one. Decoding looks at each field alone
// and does not check that the two go together, which leaves that to the body.
struct ReadConfig {
  std::string scope;
  std::optional<std::string> workspace_id;
};
constexpr auto declaration(std::type_identity<ReadConfig>) {
  return command<ReadConfig>("read_config", "ConfigFile", Run::Sync, {Service::Registry})
      .arg("scope", &ReadConfig::scope)
      .arg("workspaceId", &ReadConfig::workspace_id);
}

struct ReadFile {
  std::string workspace_id;
  PathArg file;
};
// One of the five rows with Run::Read, all of which take a workspace id and list the registry
// alone. read_config is not among them despite its name.
constexpr auto declaration(std::type_identity<ReadFile>) {
  return command<ReadFile>("read_file", "FileContent", Run::Read, {Service::Registry})
      .arg("workspaceId", &ReadFile::workspace_id)
      .arg("file", &ReadFile::file);
}

struct RefreshPrStatus {};
constexpr auto declaration(std::type_identity<RefreshPrStatus>) {
  return command<RefreshPrStatus>("refresh_pr_status", "null", Run::Sync, {Service::Supervisor});
}

struct RemoveProject {
  std::string project_id;
};
// The chat is listed beside the registry: a project's workspaces may have agents, and
// ChatControl::close is the call that ends one.
constexpr auto declaration(std::type_identity<RemoveProject>) {
  return command<RemoveProject>("remove_project", "null", Run::Sync,
                                {Service::Registry, Service::Chat})
      .arg("projectId", &RemoveProject::project_id);
}

// force is a JSON boolean, so the text "true" is refused. Its initial false is the cautious value:
// a struct that was not filled in does not ask for a forced removal.
struct RemoveWorkspace {
  std::string workspace_id;
  bool force = false;
};
// ChatControl::close is the chat's part in a removal, as it ends the agent of a folder that is
// going away. A service that comes to hold something per workspace, and must let go of it here,
// has to join this list.
constexpr auto declaration(std::type_identity<RemoveWorkspace>) {
  return command<RemoveWorkspace>(
             "remove_workspace", "null", Run::Sync,
             {Service::Registry, Service::Servers, Service::Watcher, Service::Chat})
      .arg("workspaceId", &RemoveWorkspace::workspace_id)
      .arg("force", &RemoveWorkspace::force);
}

struct RenameWorkspace {
  std::string workspace_id;
  std::string name;
};
constexpr auto declaration(std::type_identity<RenameWorkspace>) {
  return command<RenameWorkspace>("rename_workspace", "null", Run::Sync, {Service::Registry})
      .arg("workspaceId", &RenameWorkspace::workspace_id)
      .arg("name", &RenameWorkspace::name);
}

struct RenameWorkspaceBranch {
  std::string workspace_id;
  std::string branch;
};
constexpr auto declaration(std::type_identity<RenameWorkspaceBranch>) {
  return command<RenameWorkspaceBranch>("rename_workspace_branch", "string | null", Run::Sync,
                                        {Service::Registry, Service::Watcher})
      .arg("workspaceId", &RenameWorkspaceBranch::workspace_id)
      .arg("branch", &RenameWorkspaceBranch::branch);
}

struct RequestGitRefresh {
  std::string workspace_id;
};
constexpr auto declaration(std::type_identity<RequestGitRefresh>) {
  return command<RequestGitRefresh>("request_git_refresh", "null", Run::Sync, {Service::Watcher})
      .arg("workspaceId", &RequestGitRefresh::workspace_id);
}

struct RestartServer {
  std::string workspace_id;
};
// Lists the registry as start_server does, while stop_server and touch_server, which answer null,
// list the servers alone.
constexpr auto declaration(std::type_identity<RestartServer>) {
  return command<RestartServer>("restart_server", "ServerInfo", Run::Sync,
                                {Service::Registry, Service::Servers})
      .arg("workspaceId", &RestartServer::workspace_id);
}

struct ResyncGithub {};
constexpr auto declaration(std::type_identity<ResyncGithub>) {
  return command<ResyncGithub>("resync_github", "null", Run::Sync, {Service::Github});
}

struct ServerStatus {
  std::string workspace_id;
};
// A null answer is a success with no server to report, whereas start_server and restart_server
// either answer a ServerInfo or fail.
constexpr auto declaration(std::type_identity<ServerStatus>) {
  return command<ServerStatus>("server_status", "ServerInfo | null", Run::Sync, {Service::Servers})
      .arg("workspaceId", &ServerStatus::workspace_id);
}

// A null id is a valid call: it leaves workspace_id empty, so the page can say that no workspace
// is active.
struct SetActiveWorkspace {
  std::optional<std::string> workspace_id;
};
constexpr auto declaration(std::type_identity<SetActiveWorkspace>) {
  return command<SetActiveWorkspace>("set_active_workspace", "null", Run::Sync,
                                     {Service::Watcher, Service::Supervisor})
      .arg("workspaceId", &SetActiveWorkspace::workspace_id);
}

// mode is read from a JSON string alone: null and {"auto": null} are both refused before the enum
// reader is asked. Off is the field's value until then.
struct SetAutofixMode {
  std::string workspace_id;
  project::AutofixMode mode = project::AutofixMode::Off;
};
constexpr auto declaration(std::type_identity<SetAutofixMode>) {
  return command<SetAutofixMode>("set_autofix_mode", "null", Run::Sync,
                                 {Service::Registry, Service::Supervisor})
      .arg("workspaceId", &SetAutofixMode::workspace_id)
      .arg("mode", &SetAutofixMode::mode);
}

struct SetDefaultModel {
  std::string model;
};
constexpr auto declaration(std::type_identity<SetDefaultModel>) {
  return command<SetDefaultModel>("set_default_model", "null", Run::Sync)
      .arg("model", &SetDefaultModel::model);
}

// The shell: names sort between set_default_model and start_server, which is why these rows stand
// in the middle of the list and not at its end.
struct ShellCheckUpdate {};
// The answer's shape is spelled out in place, with cannotInstall optional, so the page has to test
// for null first and then for that field.
constexpr auto declaration(std::type_identity<ShellCheckUpdate>) {
  return command<ShellCheckUpdate>(
      "shell:check_update", "{ version: string; cannotInstall?: string } | null", Run::Async);
}

struct ShellClipboardImage {};
// The shell: rows are Run::Direct but for shell:check_update and shell:install_update, which are
// Run::Async.
constexpr auto declaration(std::type_identity<ShellClipboardImage>) {
  return command<ShellClipboardImage>("shell:clipboard_image", "ClipboardImage | null",
                                      Run::Direct);
}

struct ShellInstallUpdate {
  std::string version;
};
// kShellRefusal makes a null or a number here answer "expected a string" in place of the reader's
// longer reason.
constexpr auto declaration(std::type_identity<ShellInstallUpdate>) {
  return command<ShellInstallUpdate>("shell:install_update", "null", Run::Async)
      .arg("version", &ShellInstallUpdate::version, kShellRefusal);
}

struct ShellOpenLink {
  std::string url;
};
constexpr auto declaration(std::type_identity<ShellOpenLink>) {
  return command<ShellOpenLink>("shell:open_link", "null", Run::Direct)
      .arg("url", &ShellOpenLink::url, kShellRefusal);
}

// title may be null, which leaves the optional empty; the refusal text then matters for a value of
// another type, such as a number.
struct ShellPickFolder {
  std::optional<std::string> title;
};
constexpr auto declaration(std::type_identity<ShellPickFolder>) {
  return command<ShellPickFolder>("shell:pick_folder", "string | null", Run::Direct)
      .arg("title", &ShellPickFolder::title, kShellRefusal);
}

struct ShellRestart {};
constexpr auto declaration(std::type_identity<ShellRestart>) {
  return command<ShellRestart>("shell:restart", "null", Run::Direct);
}

struct ShellShowWindow {};
constexpr auto declaration(std::type_identity<ShellShowWindow>) {
  return command<ShellShowWindow>("shell:show_window", "null", Run::Direct);
}

struct ShellStartDrag {};
constexpr auto declaration(std::type_identity<ShellStartDrag>) {
  return command<ShellStartDrag>("shell:start_drag", "null", Run::Direct);
}

struct ShellToggleMaximize {};
constexpr auto declaration(std::type_identity<ShellToggleMaximize>) {
  return command<ShellToggleMaximize>("shell:toggle_maximize", "null", Run::Direct);
}

struct ShellUpdatesBlocked {};
// The answer is a text or null and not a boolean, so the page tells the two cases apart by testing
// for null.
constexpr auto declaration(std::type_identity<ShellUpdatesBlocked>) {
  return command<ShellUpdatesBlocked>("shell:updates_blocked", "string | null", Run::Direct);
}

struct StartServer {
  std::string workspace_id;
};
constexpr auto declaration(std::type_identity<StartServer>) {
  return command<StartServer>("start_server", "ServerInfo", Run::Sync,
                              {Service::Registry, Service::Servers})
      .arg("workspaceId", &StartServer::workspace_id);
}

struct StopServer {
  std::string workspace_id;
};
constexpr auto declaration(std::type_identity<StopServer>) {
  return command<StopServer>("stop_server", "null", Run::Sync, {Service::Servers})
      .arg("workspaceId", &StopServer::workspace_id);
}

// data keeps whatever JSON the page sends as it is. An explicit null leaves the optional empty, so
// the body cannot tell it from no data at all.
struct TelemetryEvent {
  std::string name;
  std::string url;
  std::optional<support::Json> data;
};
// service_first() stands on the three telemetry rows that take arguments, and not on
// telemetry_get_enabled, which takes none.
constexpr auto declaration(std::type_identity<TelemetryEvent>) {
  return command<TelemetryEvent>("telemetry_event", "null", Run::Sync, {Service::Telemetry})
      .service_first()
      .arg("name", &TelemetryEvent::name)
      .arg("url", &TelemetryEvent::url)
      .arg("data", &TelemetryEvent::data);
}

struct TelemetryGetEnabled {};
constexpr auto declaration(std::type_identity<TelemetryGetEnabled>) {
  return command<TelemetryGetEnabled>("telemetry_get_enabled", "boolean", Run::Sync,
                                      {Service::Telemetry});
}

struct TelemetryPageview {
  std::string url;
};
constexpr auto declaration(std::type_identity<TelemetryPageview>) {
  return command<TelemetryPageview>("telemetry_pageview", "null", Run::Sync, {Service::Telemetry})
      .service_first()
      .arg("url", &TelemetryPageview::url);
}

// enabled starts as false, so a struct that was not decoded into does not ask for telemetry to be
// turned on. Decoding takes a JSON boolean and refuses the text "true".
struct TelemetrySetEnabled {
  bool enabled = false;
};
constexpr auto declaration(std::type_identity<TelemetrySetEnabled>) {
  return command<TelemetrySetEnabled>("telemetry_set_enabled", "null", Run::Sync,
                                      {Service::Telemetry})
      .service_first()
      .arg("enabled", &TelemetrySetEnabled::enabled);
}

struct TouchServer {
  std::string workspace_id;
};
// Has the same key, run, service and answer as stop_server, so the name is what tells the two
// calls apart.
constexpr auto declaration(std::type_identity<TouchServer>) {
  return command<TouchServer>("touch_server", "null", Run::Sync, {Service::Servers})
      .arg("workspaceId", &TouchServer::workspace_id);
}

// The default branch is offered as the base of new worktrees.
inline constexpr std::string_view kUpdateProjectPathFields[] = {"default_branch"};

// update is one nested object read by decode_project_update, so its fields are not arguments of
// the command and a refusal of one concerns the key update.
struct UpdateProject {
  std::string project_id;
  project::ProjectUpdate update;
};
constexpr auto declaration(std::type_identity<UpdateProject>) {
  return command<UpdateProject>("update_project", "ProjectView", Run::Sync, {Service::Registry})
      .arg("projectId", &UpdateProject::project_id)
      .arg("update", &UpdateProject::update, {.path_fields = kUpdateProjectPathFields});
}

// A null against leaves the choice of what to compare with to the body. workspace_file_diff takes
// it under the same key and type, so the page can pass one value to both.
struct WorkspaceChanges {
  std::string workspace_id;
  std::optional<PathArg> against;
};
constexpr auto declaration(std::type_identity<WorkspaceChanges>) {
  return command<WorkspaceChanges>("workspace_changes", "FileChange[]", Run::Read,
                                   {Service::Registry})
      .arg("workspaceId", &WorkspaceChanges::workspace_id)
      .arg("against", &WorkspaceChanges::against);
}

struct WorkspaceDiffStat {
  std::string workspace_id;
};
// Takes no against, unlike workspace_changes, so the page cannot choose what the figures are
// measured from.
constexpr auto declaration(std::type_identity<WorkspaceDiffStat>) {
  return command<WorkspaceDiffStat>("workspace_diff_stat", "DiffStat", Run::Read,
                                    {Service::Registry})
      .arg("workspaceId", &WorkspaceDiffStat::workspace_id);
}

struct WorkspaceFileDiff {
  std::string workspace_id;
  PathArg file;
  std::optional<PathArg> against;
};
constexpr auto declaration(std::type_identity<WorkspaceFileDiff>) {
  return command<WorkspaceFileDiff>("workspace_file_diff", "string", Run::Read, {Service::Registry})
      .arg("workspaceId", &WorkspaceFileDiff::workspace_id)
      .arg("file", &WorkspaceFileDiff::file)
      .arg("against", &WorkspaceFileDiff::against);
}

struct WorkspaceFiles {
  std::string workspace_id;
};
constexpr auto declaration(std::type_identity<WorkspaceFiles>) {
  return command<WorkspaceFiles>("workspace_files", "string[]", Run::Read, {Service::Registry})
      .arg("workspaceId", &WorkspaceFiles::workspace_id);
}

struct WorkspacePrStatus {
  std::string workspace_id;
};
// Null is a success answer for a workspace with no status to give, and the page has to keep it
// apart from an error.
constexpr auto declaration(std::type_identity<WorkspacePrStatus>) {
  return command<WorkspacePrStatus>("workspace_pr_status", "PrStatus | null", Run::Async,
                                    {Service::Registry, Service::Github})
      .arg("workspaceId", &WorkspacePrStatus::workspace_id);
}

struct WorkspaceTools {
  std::string workspace_id;
};
constexpr auto declaration(std::type_identity<WorkspaceTools>) {
  return command<WorkspaceTools>("workspace_tools", "ToolsStatus", Run::Async,
                                 {Service::Registry, Service::Servers})
      .arg("workspaceId", &WorkspaceTools::workspace_id);
}

// content is a required text, so a null is refused and cannot stand for an empty file, while ""
// decodes as a text. scope and workspace_id follow the same rules as in read_config.
struct WriteConfig {
  std::string scope;
  std::optional<std::string> workspace_id;
  std::string content;
};
constexpr auto declaration(std::type_identity<WriteConfig>) {
  return command<WriteConfig>("write_config", "string", Run::Sync, {Service::Registry})
      .arg("scope", &WriteConfig::scope)
      .arg("workspaceId", &WriteConfig::workspace_id)
      .arg("content", &WriteConfig::content);
}

// Every declaration, sorted by name.
using CommandList =
    std::tuple<AddProject, ChatAbort, ChatAnswerPermission, ChatGenerateTitle, ChatHistory,
               ChatNewSession, ChatOpen, ChatSend, ChatSetConfig, ClearInitPrompt, CommitWorkspace,
               CreateQuickChat, CreateWorkspace, CreateWorkspaceFromPr, CreateWorkspacePr,
               DiscardFile, GetDefaultModel, GetProjectPrompts, GetSidebarSnapshot,
               GithubAddAccountWithToken, GithubCancelLogin, GithubDetectAccount,
               GithubListAccounts, GithubRefreshReviewInbox, GithubRemoveAccount, GithubReviewInbox,
               GithubStartDeviceLogin, ListBranches, ListProjectPrs, ListProjects, ListRemotes,
               ListServers, ListWorkspaces, LogPath, McpConnect, McpDisconnect, MergeWorkspace,
               OpenDevtools, OpenExternal, ProbeEnvironment, PushWorkspace, ReadConfig, ReadFile,
               RefreshPrStatus, RemoveProject, RemoveWorkspace, RenameWorkspace,
               RenameWorkspaceBranch, RequestGitRefresh, RestartServer, ResyncGithub, ServerStatus,
               SetActiveWorkspace, SetAutofixMode, SetDefaultModel, ShellCheckUpdate,
               ShellClipboardImage, ShellInstallUpdate, ShellOpenLink, ShellPickFolder,
               ShellRestart, ShellShowWindow, ShellStartDrag, ShellToggleMaximize, ShellUpdatesBlocked, StartServer,
               StopServer, TelemetryEvent, TelemetryGetEnabled, TelemetryPageview,
               TelemetrySetEnabled, TouchServer, UpdateProject, WorkspaceChanges, WorkspaceDiffStat,
               WorkspaceFileDiff, WorkspaceFiles, WorkspacePrStatus, WorkspaceTools, WriteConfig>;

// Whether C is a row of the table: a body installed for a declaration outside it would never be
// reached.
template <class C>
inline constexpr bool kListed = []<class... Cs>(std::type_identity<std::tuple<Cs...>>) {
  // The fold compares C with the exact type of each element: kListed<ChatOpen> is true, while
  // kListed<int> and kListed<const ChatOpen> are false. A new declaration therefore has to be
  // added to CommandList as well as written above.
  return (std::is_same_v<C, Cs> || ...);
}(std::type_identity<CommandList>{});

}  // namespace commands
