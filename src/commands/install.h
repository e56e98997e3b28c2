// Installs the body of every command of the table into a dispatcher, and the
// reader that checks the record arguments (attachments, project updates)
// before a body runs.
//
// The bodies reach the services through the Services the dispatcher holds;
// what is not a service (the shell's opener, the log, the agent engines of
// the chat) comes in through the Environment, whose empty functions are
// no-ops. Install once, before the first dispatch.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatcher.h"
#include "commands/ports.h"
#include "support/json/json.h"
#include "support/result.h"
#include "support/startup_notices.h"

namespace commands {

struct Environment {
  // open_external: the shell's opener, with its refusals.
  std::function<support::Status(std::string_view target, std::optional<std::string_view> app)>
      open_external;
  // The open log file, none before it was opened.
  std::function<std::optional<std::filesystem::path>()> log_path;
  // Ends a workspace's agent engine (a removed workspace must not keep one
  // running in its deleted folder).
  std::function<void(const std::string& workspace_id)> shutdown_engine;
  // The global OpenCode configuration folder; config::global_dir when empty.
  std::function<std::filesystem::path()> config_global_dir;
  // What the start found that the person must be told, answered with the environment report
  // the page reads at boot; none when empty.
  std::function<std::vector<support::StartupNotice>()> startup_notices;
};

// Checks attachments (chat_send) and project updates (update_project) with
// the readers the bodies use.
RecordCheck record_check();

void install_project_commands(Dispatcher& dispatcher, const Environment& env);
void install_git_commands(Dispatcher& dispatcher);
void install_server_commands(Dispatcher& dispatcher, const Environment& environment);
void install_config_commands(Dispatcher& dispatcher, const Environment& env);
void install_telemetry_commands(Dispatcher& dispatcher);
void install_github_commands(Dispatcher& dispatcher);
void install_chat_commands(Dispatcher& dispatcher);

// All of the above.
void install_commands(Dispatcher& dispatcher, const Environment& env);

// The sidebar status of a workspace the supervisor holds nothing for yet:
// idle, no pull-request phase beyond the stored roll-up, no error.
SupervisorStatus default_status(const project::Workspace& workspace);

}  // namespace commands
