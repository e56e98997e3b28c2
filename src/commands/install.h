// Installs the body of every command of the table into a dispatcher.
//
// The bodies reach the services through the Services the dispatcher holds;
// what is not a service (the shell's opener, the log, the start-up notices)
// through the Environment, which must outlive the dispatcher.
// Install once, before the first dispatch.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatcher.h"
#include "support/json/json.h"
#include "support/result.h"
#include "support/startup_notices.h"

namespace commands {

// The application as the commands reach it, for what is none of the services. The application
// implements it; a test fakes it. Every function may be called from any thread.
class Environment {
 public:
  virtual ~Environment() = default;

  // Opens a URL or a path with the desktop (in `app` when given), with the opener's refusals.
  [[nodiscard]] virtual support::Status open_external(
      std::string_view target, std::optional<std::string_view> app) const = 0;
  // The open log file, none before it was opened.
  virtual std::optional<std::filesystem::path> log_path() const = 0;
  // The global OpenCode configuration folder.
  virtual std::filesystem::path config_global_dir() const = 0;
  // What the start found that the person must be told, answered with the environment report
  // the page reads at boot.
  virtual std::vector<support::StartupNotice> startup_notices() const = 0;
};

void install_project_commands(Dispatcher& dispatcher, const Environment& env);
void install_git_commands(Dispatcher& dispatcher);
void install_server_commands(Dispatcher& dispatcher, const Environment& environment);
void install_config_commands(Dispatcher& dispatcher, const Environment& env);
void install_telemetry_commands(Dispatcher& dispatcher);
void install_github_commands(Dispatcher& dispatcher);
void install_chat_commands(Dispatcher& dispatcher);

// All of the above.
void install_commands(Dispatcher& dispatcher, const Environment& env);

}  // namespace commands
