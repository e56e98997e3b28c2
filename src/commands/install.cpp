/*
 * Runs each command group's installer on one dispatcher; the project and server bodies capture env
 * by reference, so they read it at call time.
 */
#include "commands/install.h"

namespace commands {

void install_commands(Dispatcher& dispatcher, const Environment& env) {
  install_project_commands(dispatcher, env);
  install_git_commands(dispatcher);
  install_server_commands(dispatcher, env);
  install_telemetry_commands(dispatcher);
  install_config_commands(dispatcher, env);
  install_github_commands(dispatcher);
  install_chat_commands(dispatcher);
}

}  // namespace commands
