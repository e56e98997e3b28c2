// The supervisor as the commands reach it (commands/ports.h). Header only, like
// application_ports.h: the application builds the port once and registers it with the command
// services.
#pragma once

#include <vector>

#include "commands/ports.h"
#include "supervisor/supervisor.h"
#include "support/json/json.h"

namespace supervisor {

// Each function holds its own copy of the handle.
inline commands::SupervisorPort command_port(const Supervisor& supervisor) {
  commands::SupervisorPort port;
  port.poke = [supervisor](const std::string& id) { supervisor.poke(id); };
  port.poke_all = [supervisor]() { supervisor.poke_all(); };
  port.reconcile_now = [supervisor]() { supervisor.reconcile_now(); };
  port.note_autofix_mode = [supervisor](const std::string& id, project::AutofixMode mode) {
    supervisor.note_autofix_mode(id, mode);
  };
  port.set_active = [supervisor](const std::optional<std::string>& id) {
    supervisor.set_active(id);
  };
  port.sidebar_snapshot = [supervisor] {
    std::vector<commands::SupervisorStatus> rows;
    for (const WorkspaceStatus& status : supervisor.sidebar_snapshot()) {
      rows.push_back({.workspace_id = status.pr.workspace_id,
                      .session = support::Json(status.session),
                      .pr = support::Json(status.pr)});
    }
    return rows;
  };
  return port;
}

}  // namespace supervisor
