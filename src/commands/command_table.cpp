/*
 * Holds the fixed table of operations the page can call and looks rows up by name. Small constexpr
 * arrays give the arguments and services of a command, and its row in the sorted table ties them
 * to a name and a way of running. The rows hold spans over those arrays and copy nothing. A caller
 * either walks the whole table or asks for one row by exact name, which is a binary search and so
 * depends on the order of the rows. Nothing here changes after start-up, so lookups share no
 * mutable state.
 */
#include "commands/command_table.h"

#include <algorithm>
#include <array>

namespace commands {
namespace {

using K = ArgKind;
using S = Service;

// The argument and service arrays stand at namespace scope because a CommandSpec keeps only spans
// over them. An array local to a function would be gone while the row still pointed at it. The
// order inside an argument array is the decoding order, so moving an entry changes more than the
// layout.
constexpr ArgSpec add_project_args[] = {{"path", K::Path}};
constexpr Service add_project_services[] = {S::Registry};
constexpr ArgSpec chat_abort_args[] = {{"workspaceId", K::Text}};
constexpr Service chat_abort_services[] = {S::Chat};
// Only optionId may be null or absent, so an answer that names no option still decodes. The body
// has to handle that case itself.
constexpr ArgSpec chat_answer_permission_args[] = {
    {"workspaceId", K::Text}, {"requestId", K::Text}, {"optionId", K::OptionalText}};
constexpr Service chat_answer_permission_services[] = {S::Chat};
constexpr ArgSpec chat_generate_title_args[] = {{"workspaceId", K::Text}, {"text", K::Text}};
constexpr Service chat_generate_title_services[] = {S::Registry, S::Chat};
// beforeSeq is a signed 64-bit integer: 9223372036854775807 fits, and one more is out of range.
// Integer has no optional form, unlike the text and path kinds.
constexpr ArgSpec chat_history_args[] = {{"workspaceId", K::Text}, {"beforeSeq", K::Integer}};
constexpr Service chat_history_services[] = {S::Chat};
constexpr ArgSpec chat_new_session_args[] = {{"workspaceId", K::Text}, {"reason", K::OptionalText}};
constexpr Service chat_new_session_services[] = {S::Registry, S::Chat};
constexpr ArgSpec chat_open_args[] = {{"workspaceId", K::Text}};
constexpr Service chat_open_services[] = {S::Registry, S::Chat};
// Three of the eight keys must be present: workspaceId, display and sent. Attachments and the four
// optional texts may be null or absent, so {"workspaceId": "w", "display": "hi", "sent": "hi"} is
// a full set of arguments. The displayed and the sent text are separate arguments, and neither
// stands in for the other when it is left out.
constexpr ArgSpec chat_send_args[] = {
    {"workspaceId", K::Text},        {"display", K::Text},        {"sent", K::Text},
    {"attachments", K::Attachments}, {"origin", K::OptionalText}, {"model", K::OptionalText},
    {"variant", K::OptionalText},    {"agent", K::OptionalText}};
constexpr Service chat_send_services[] = {S::Registry, S::Chat};
constexpr ArgSpec chat_set_config_args[] = {
    {"workspaceId", K::Text}, {"id", K::Text}, {"value", K::Text}};
constexpr Service chat_set_config_services[] = {S::Chat};
constexpr ArgSpec clear_init_prompt_args[] = {{"workspaceId", K::Text}};
constexpr Service clear_init_prompt_services[] = {S::Registry};
constexpr ArgSpec commit_workspace_args[] = {{"workspaceId", K::Text}, {"message", K::Path}};
constexpr Service commit_workspace_services[] = {S::Registry};
// With its one argument optional, this command can be called with no arguments at all. Its
// services also differ from those of create_workspace, as it takes no Watcher.
constexpr ArgSpec create_quick_chat_args[] = {{"initPrompt", K::OptionalText}};
constexpr Service create_quick_chat_services[] = {S::Registry, S::Supervisor, S::Telemetry};
// base is an OptionalPath and not an OptionalText because it is handed on as a path or a git
// argument, so a NUL in it is refused. Leaving base out is accepted, but leaving out projectId is
// not.
constexpr ArgSpec create_workspace_args[] = {
    {"projectId", K::Text}, {"base", K::OptionalPath}, {"initPrompt", K::OptionalText}};
constexpr Service create_workspace_services[] = {S::Registry, S::Watcher, S::Supervisor,
                                                 S::Telemetry};
// The row for this command is Run::Async while the one for create_workspace is Run::Sync. The body
// therefore runs as its own task, and its answer may come after dispatch has returned.
constexpr ArgSpec create_workspace_from_pr_args[] = {{"projectId", K::Text},
                                                     {"prNumber", K::Integer}};
constexpr Service create_workspace_from_pr_services[] = {S::Registry, S::Github, S::Watcher,
                                                         S::Supervisor, S::Telemetry};
// Title and body are both Text, so their keys must be there. A request without a description has
// to send body as an empty string, since null or a missing key is refused.
constexpr ArgSpec create_workspace_pr_args[] = {
    {"workspaceId", K::Text}, {"title", K::Text}, {"body", K::Text}};
constexpr Service create_workspace_pr_services[] = {S::Registry, S::Github, S::Supervisor,
                                                    S::Telemetry};
constexpr ArgSpec discard_file_args[] = {{"workspaceId", K::Text}, {"file", K::Path}};
constexpr Service discard_file_services[] = {S::Registry, S::Watcher};
constexpr ArgSpec get_project_prompts_args[] = {{"projectId", K::Text}};
constexpr Service get_project_prompts_services[] = {S::Registry};
// A command without arguments has no argument array, because C++ does not allow an array of zero
// length. Its row passes {} in that place, which makes an empty span. Commands that need no
// service do the same in the services place.
constexpr Service get_sidebar_snapshot_services[] = {S::Registry, S::Watcher, S::Supervisor};
// Only the token is required. The host is an OptionalPath, so it may be left out, but a host
// containing a NUL is refused, while the token and loginId are kept as plain data.
constexpr ArgSpec github_add_account_with_token_args[] = {
    {"host", K::OptionalPath}, {"token", K::Text}, {"loginId", K::OptionalText}};
constexpr Service github_add_account_with_token_services[] = {S::Github};
constexpr ArgSpec github_cancel_login_args[] = {{"loginId", K::Text}};
constexpr Service github_cancel_login_services[] = {S::Github};
constexpr ArgSpec github_detect_account_args[] = {{"projectId", K::Text}};
constexpr Service github_detect_account_services[] = {S::Registry, S::Github};
constexpr Service github_list_accounts_services[] = {S::Github};
constexpr Service github_refresh_review_inbox_services[] = {S::Github};
constexpr ArgSpec github_remove_account_args[] = {{"accountId", K::Text}};
constexpr Service github_remove_account_services[] = {S::Github};
constexpr Service github_review_inbox_services[] = {S::Github};
constexpr ArgSpec github_start_device_login_args[] = {{"host", K::OptionalPath}};
constexpr Service github_start_device_login_services[] = {S::Github};
// Branches are listed for a project, whereas list_remotes takes a workspaceId. The two ids are
// both Text, so decoding cannot notice one sent in place of the other.
constexpr ArgSpec list_branches_args[] = {{"projectId", K::Text}};
constexpr Service list_branches_services[] = {S::Registry};
constexpr ArgSpec list_project_prs_args[] = {{"projectId", K::Text}};
constexpr Service list_project_prs_services[] = {S::Registry, S::Github};
constexpr Service list_projects_services[] = {S::Registry};
constexpr ArgSpec list_remotes_args[] = {{"workspaceId", K::Text}};
constexpr Service list_remotes_services[] = {S::Registry};
constexpr Service list_servers_services[] = {S::Servers};
constexpr Service list_workspaces_services[] = {S::Registry};
constexpr ArgSpec mcp_connect_args[] = {{"workspaceId", K::Text}, {"name", K::Text}};
constexpr Service mcp_connect_services[] = {S::Servers};
constexpr ArgSpec mcp_disconnect_args[] = {{"workspaceId", K::Text}, {"name", K::Text}};
constexpr Service mcp_disconnect_services[] = {S::Servers};
constexpr ArgSpec merge_workspace_args[] = {{"workspaceId", K::Text}};
constexpr Service merge_workspace_services[] = {S::Registry, S::Supervisor};
// There is no matching services array, since the row passes {} for it. Both arguments are path
// kinds, so a NUL is refused in the app as well as in the path.
constexpr ArgSpec open_external_args[] = {{"path", K::Path}, {"app", K::OptionalPath}};
constexpr ArgSpec push_workspace_args[] = {{"workspaceId", K::Text}};
constexpr Service push_workspace_services[] = {S::Registry, S::Supervisor};
// The workspaceId is optional whatever the scope is. Nothing in the row links the two, so a scope
// that needs a workspace must be checked by the body, and the same holds for write_config.
constexpr ArgSpec read_config_args[] = {{"scope", K::Text}, {"workspaceId", K::OptionalText}};
constexpr Service read_config_services[] = {S::Registry};
// This command's row is Run::Read, as are those of workspace_changes, workspace_diff_stat,
// workspace_file_diff and workspace_files. Such reads run a few at once and other commands do not
// wait for them, so their bodies must stay read-only. A body that began to write would overlap
// with commands that count on running alone.
constexpr ArgSpec read_file_args[] = {{"workspaceId", K::Text}, {"file", K::Path}};
constexpr Service read_file_services[] = {S::Registry};
constexpr Service refresh_pr_status_services[] = {S::Supervisor};
constexpr ArgSpec remove_project_args[] = {{"projectId", K::Text}};
constexpr Service remove_project_services[] = {S::Registry};
// Boolean has no optional form, so the page states force as true or false in the call and no
// default is applied here.
constexpr ArgSpec remove_workspace_args[] = {{"workspaceId", K::Text}, {"force", K::Boolean}};
constexpr Service remove_workspace_services[] = {S::Registry, S::Servers, S::Watcher};
constexpr ArgSpec rename_workspace_args[] = {{"workspaceId", K::Text}, {"name", K::Text}};
constexpr Service rename_workspace_services[] = {S::Registry};
constexpr ArgSpec rename_workspace_branch_args[] = {{"workspaceId", K::Text}, {"branch", K::Text}};
constexpr Service rename_workspace_branch_services[] = {S::Registry, S::Watcher};
constexpr ArgSpec request_git_refresh_args[] = {{"workspaceId", K::Text}};
constexpr Service request_git_refresh_services[] = {S::Watcher};
// Restarting and starting a server take the Registry as well as Servers, while stop_server,
// server_status and touch_server take Servers alone.
constexpr ArgSpec restart_server_args[] = {{"workspaceId", K::Text}};
constexpr Service restart_server_services[] = {S::Registry, S::Servers};
constexpr Service resync_github_services[] = {S::Github};
constexpr ArgSpec server_status_args[] = {{"workspaceId", K::Text}};
constexpr Service server_status_services[] = {S::Servers};
// Unlike the other commands that name a workspace on its own, this one accepts null or no key at
// all, so the body must be ready for a call that names no active workspace.
constexpr ArgSpec set_active_workspace_args[] = {{"workspaceId", K::OptionalText}};
constexpr Service set_active_workspace_services[] = {S::Watcher, S::Supervisor};
// The mode has a kind of its own, so a text other than "off", "auto" or "super" is refused while
// decoding and the body is not reached with it.
constexpr ArgSpec set_autofix_mode_args[] = {{"workspaceId", K::Text}, {"mode", K::AutofixMode}};
constexpr Service set_autofix_mode_services[] = {S::Registry, S::Supervisor};
constexpr ArgSpec set_default_model_args[] = {{"model", K::Text}};
constexpr ArgSpec start_server_args[] = {{"workspaceId", K::Text}};
constexpr Service start_server_services[] = {S::Registry, S::Servers};
constexpr ArgSpec stop_server_args[] = {{"workspaceId", K::Text}};
constexpr Service stop_server_services[] = {S::Servers};
// data may be any JSON value and is passed on unread, so its shape is not checked by the argument
// kind. The rows of this command, telemetry_pageview and telemetry_set_enabled end in true, which
// sets service_first. telemetry_get_enabled has no arguments, so the order makes no difference to
// it and the flag keeps its default.
constexpr ArgSpec telemetry_event_args[] = {
    {"name", K::Text}, {"url", K::Text}, {"data", K::OptionalJson}};
constexpr Service telemetry_event_services[] = {S::Telemetry};
constexpr Service telemetry_get_enabled_services[] = {S::Telemetry};
constexpr ArgSpec telemetry_pageview_args[] = {{"url", K::Text}};
constexpr Service telemetry_pageview_services[] = {S::Telemetry};
constexpr ArgSpec telemetry_set_enabled_args[] = {{"enabled", K::Boolean}};
constexpr Service telemetry_set_enabled_services[] = {S::Telemetry};
constexpr ArgSpec touch_server_args[] = {{"workspaceId", K::Text}};
constexpr Service touch_server_services[] = {S::Servers};
// The default branch is offered as the base of new worktrees.
constexpr std::string_view update_project_path_fields[] = {"default_branch"};
// The third initialiser fills path_fields. The update as a whole is an object and not a Path, so
// without this list a NUL in default_branch would not be refused. A further field of the update
// that becomes a path or a git argument has to be added to the same list.
constexpr ArgSpec update_project_args[] = {
    {"projectId", K::Text}, {"update", K::ProjectUpdate, update_project_path_fields}};
constexpr Service update_project_services[] = {S::Registry};
constexpr ArgSpec workspace_changes_args[] = {{"workspaceId", K::Text},
                                              {"against", K::OptionalPath}};
constexpr Service workspace_changes_services[] = {S::Registry};
constexpr ArgSpec workspace_diff_stat_args[] = {{"workspaceId", K::Text}};
constexpr Service workspace_diff_stat_services[] = {S::Registry};
// file must be present and against may be left out. Both are path kinds because they end up as
// paths or git arguments, so neither may contain a NUL.
constexpr ArgSpec workspace_file_diff_args[] = {
    {"workspaceId", K::Text}, {"file", K::Path}, {"against", K::OptionalPath}};
constexpr Service workspace_file_diff_services[] = {S::Registry};
constexpr ArgSpec workspace_files_args[] = {{"workspaceId", K::Text}};
constexpr Service workspace_files_services[] = {S::Registry};
constexpr ArgSpec workspace_pr_status_args[] = {{"workspaceId", K::Text}};
constexpr Service workspace_pr_status_services[] = {S::Registry, S::Github};
constexpr ArgSpec workspace_tools_args[] = {{"workspaceId", K::Text}};
constexpr Service workspace_tools_services[] = {S::Registry, S::Servers};
constexpr ArgSpec write_config_args[] = {
    {"scope", K::Text}, {"workspaceId", K::OptionalText}, {"content", K::Text}};
constexpr Service write_config_services[] = {S::Registry};

// The shell's operations take no service; what they answer is said where their bodies are
// installed (bridge/shell_bodies.h). A refused text argument reads "expected a string".
constexpr std::string_view kExpectedText = "expected a string";
// The members are set by position, so the {} for path_fields is needed to reach refusal, the
// fourth one. With refusal set, a missing version and a version of 5 are answered with the same
// words.
constexpr ArgSpec shell_install_update_args[] = {{"version", K::Text, {}, kExpectedText}};
constexpr ArgSpec shell_open_link_args[] = {{"url", K::Text, {}, kExpectedText}};
// A null or absent title is accepted here, so the refusal text is used just for a value that is
// present but is not a string, such as 5.
constexpr ArgSpec shell_pick_folder_args[] = {{"title", K::OptionalText, {}, kExpectedText}};

// Rows must stay in ascending byte order of their names, or find_command misses rows that exist.
// An underscore sorts before lowercase letters, so list_project_prs comes before list_projects,
// and a name comes before its own extensions, as create_workspace does before
// create_workspace_from_pr. The size is written out and has to change with the rows: too many rows
// do not compile, but too few leave empty rows at the end, whose empty names break the order.
const std::array<CommandSpec, 80> kTable = {{
    {"add_project", add_project_args, add_project_services, Run::Sync},
    {"chat_abort", chat_abort_args, chat_abort_services, Run::Sync},
    {"chat_answer_permission", chat_answer_permission_args, chat_answer_permission_services,
     Run::Sync},
    {"chat_generate_title", chat_generate_title_args, chat_generate_title_services, Run::Async},
    {"chat_history", chat_history_args, chat_history_services, Run::Sync},
    {"chat_new_session", chat_new_session_args, chat_new_session_services, Run::Sync},
    {"chat_open", chat_open_args, chat_open_services, Run::Sync},
    {"chat_send", chat_send_args, chat_send_services, Run::Sync},
    {"chat_set_config", chat_set_config_args, chat_set_config_services, Run::Sync},
    {"clear_init_prompt", clear_init_prompt_args, clear_init_prompt_services, Run::Sync},
    {"commit_workspace", commit_workspace_args, commit_workspace_services, Run::Sync},
    {"create_quick_chat", create_quick_chat_args, create_quick_chat_services, Run::Sync},
    {"create_workspace", create_workspace_args, create_workspace_services, Run::Sync},
    {"create_workspace_from_pr", create_workspace_from_pr_args, create_workspace_from_pr_services,
     Run::Async},
    {"create_workspace_pr", create_workspace_pr_args, create_workspace_pr_services, Run::Async},
    {"discard_file", discard_file_args, discard_file_services, Run::Sync},
    {"get_default_model", {}, {}, Run::Sync},
    {"get_project_prompts", get_project_prompts_args, get_project_prompts_services, Run::Sync},
    {"get_sidebar_snapshot", {}, get_sidebar_snapshot_services, Run::Sync},
    {"github_add_account_with_token", github_add_account_with_token_args,
     github_add_account_with_token_services, Run::Async},
    {"github_cancel_login", github_cancel_login_args, github_cancel_login_services, Run::Sync},
    {"github_detect_account", github_detect_account_args, github_detect_account_services,
     Run::Sync},
    {"github_list_accounts", {}, github_list_accounts_services, Run::Sync},
    {"github_refresh_review_inbox", {}, github_refresh_review_inbox_services, Run::Async},
    {"github_remove_account", github_remove_account_args, github_remove_account_services,
     Run::Sync},
    {"github_review_inbox", {}, github_review_inbox_services, Run::Sync},
    {"github_start_device_login", github_start_device_login_args,
     github_start_device_login_services, Run::Sync},
    {"list_branches", list_branches_args, list_branches_services, Run::Sync},
    {"list_project_prs", list_project_prs_args, list_project_prs_services, Run::Async},
    {"list_projects", {}, list_projects_services, Run::Sync},
    {"list_remotes", list_remotes_args, list_remotes_services, Run::Sync},
    {"list_servers", {}, list_servers_services, Run::Sync},
    {"list_workspaces", {}, list_workspaces_services, Run::Sync},
    {"log_path", {}, {}, Run::Sync},
    {"mcp_connect", mcp_connect_args, mcp_connect_services, Run::Async},
    {"mcp_disconnect", mcp_disconnect_args, mcp_disconnect_services, Run::Async},
    {"merge_workspace", merge_workspace_args, merge_workspace_services, Run::Sync},
    {"open_devtools", {}, {}, Run::Sync},
    {"open_external", open_external_args, {}, Run::Sync},
    {"probe_environment", {}, {}, Run::Sync},
    {"push_workspace", push_workspace_args, push_workspace_services, Run::Sync},
    {"read_config", read_config_args, read_config_services, Run::Sync},
    {"read_file", read_file_args, read_file_services, Run::Read},
    {"refresh_pr_status", {}, refresh_pr_status_services, Run::Sync},
    {"remove_project", remove_project_args, remove_project_services, Run::Sync},
    {"remove_workspace", remove_workspace_args, remove_workspace_services, Run::Sync},
    {"rename_workspace", rename_workspace_args, rename_workspace_services, Run::Sync},
    {"rename_workspace_branch", rename_workspace_branch_args, rename_workspace_branch_services,
     Run::Sync},
    {"request_git_refresh", request_git_refresh_args, request_git_refresh_services, Run::Sync},
    {"restart_server", restart_server_args, restart_server_services, Run::Sync},
    {"resync_github", {}, resync_github_services, Run::Sync},
    {"server_status", server_status_args, server_status_services, Run::Sync},
    {"set_active_workspace", set_active_workspace_args, set_active_workspace_services, Run::Sync},
    {"set_autofix_mode", set_autofix_mode_args, set_autofix_mode_services, Run::Sync},
    {"set_default_model", set_default_model_args, {}, Run::Sync},
    {"shell:check_update", {}, {}, Run::Async},
    {"shell:clipboard_image", {}, {}, Run::Direct},
    {"shell:install_update", shell_install_update_args, {}, Run::Async},
    {"shell:open_link", shell_open_link_args, {}, Run::Direct},
    {"shell:pick_folder", shell_pick_folder_args, {}, Run::Direct},
    {"shell:restart", {}, {}, Run::Direct},
    {"shell:show_window", {}, {}, Run::Direct},
    {"shell:start_drag", {}, {}, Run::Direct},
    {"shell:toggle_maximize", {}, {}, Run::Direct},
    {"shell:updates_blocked", {}, {}, Run::Direct},
    {"start_server", start_server_args, start_server_services, Run::Sync},
    {"stop_server", stop_server_args, stop_server_services, Run::Sync},
    {"telemetry_event", telemetry_event_args, telemetry_event_services, Run::Sync, true},
    {"telemetry_get_enabled", {}, telemetry_get_enabled_services, Run::Sync},
    {"telemetry_pageview", telemetry_pageview_args, telemetry_pageview_services, Run::Sync, true},
    {"telemetry_set_enabled", telemetry_set_enabled_args, telemetry_set_enabled_services, Run::Sync,
     true},
    {"touch_server", touch_server_args, touch_server_services, Run::Sync},
    {"update_project", update_project_args, update_project_services, Run::Sync},
    {"workspace_changes", workspace_changes_args, workspace_changes_services, Run::Read},
    {"workspace_diff_stat", workspace_diff_stat_args, workspace_diff_stat_services, Run::Read},
    {"workspace_file_diff", workspace_file_diff_args, workspace_file_diff_services, Run::Read},
    {"workspace_files", workspace_files_args, workspace_files_services, Run::Read},
    {"workspace_pr_status", workspace_pr_status_args, workspace_pr_status_services, Run::Async},
    {"workspace_tools", workspace_tools_args, workspace_tools_services, Run::Async},
    {"write_config", write_config_args, write_config_services, Run::Sync},
}};

}  // namespace

// Returns views of string literals, which last for the whole run, so a caller may keep them. The
// switch has no default on purpose of checking: compilers that warn about unhandled enumerators
// can then point here when a Service is added.
std::string_view service_name(Service service) {
  switch (service) {
    case Service::Registry:
      return "registry";
    case Service::Servers:
      return "servers";
    case Service::Watcher:
      return "watcher";
    case Service::Telemetry:
      return "telemetry";
    case Service::Chat:
      return "chat";
    case Service::Github:
      return "github";
    case Service::Supervisor:
      return "supervisor";
  }
  // Reached only when the value matches no case, for example static_cast<Service>(7), as the seven
  // enumerators run from 0 to 6. Without this return, such a value would run off the end of the
  // function, which is undefined behaviour.
  return "";
}

// The array converts to a span, so the caller sees the stored rows themselves and not a copy. The
// span stays valid for the whole run.
std::span<const CommandSpec> command_table() { return kTable; }

// A binary search over 80 rows takes about seven comparisons. The pointer returned leads into the
// table, so it stays valid and must not be deleted. If two rows had the same name, only the first
// would be found.
const CommandSpec* find_command(std::string_view name) {
  // lower_bound gives the first row whose name is not less than the one asked for. It calls the
  // comparison with the row first and the sought name second, which is why the lambda takes two
  // different types and no CommandSpec has to be built for the search.
  auto it =
      std::lower_bound(kTable.begin(), kTable.end(), name,
                       [](const CommandSpec& row, std::string_view n) { return row.name < n; });
  // The search gives a position even when the name is missing, so equality is tested separately.
  // "chat_ope" lands on chat_open and is turned down because the names differ, while "zzz" lands
  // on the end. The end test must come first, since the end iterator may not be dereferenced.
  if (it == kTable.end() || it->name != name) return nullptr;
  // The iterator of a std::array need not be a plain pointer, so it is dereferenced and the
  // address of the row is taken.
  return &*it;
}

}  // namespace commands
