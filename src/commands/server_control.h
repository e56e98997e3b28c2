// `ServerControl`: the workspaces' OpenCode servers as the commands drive them. The application
// adapts the server manager to it (app/service_controls.h); the meaning of each function is the
// manager's (server/server_manager.h). Every function may be called from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "server/server_info.h"
#include "support/result.h"

namespace commands {

class ServerControl {
 public:
  virtual ~ServerControl() = default;

  // The workspace's server, started in `folder` when none runs.
  [[nodiscard]] virtual support::Result<server::ServerInfo> start(
      const std::string& workspace_id, const std::filesystem::path& folder) = 0;
  // Ends the workspace's server; an unknown id does nothing.
  virtual void stop(const std::string& workspace_id) = 0;
  // The live server's info, none when it is not running.
  virtual std::optional<server::ServerInfo> status(const std::string& workspace_id) = 0;
  // The running servers, in no fixed order.
  virtual std::vector<server::ServerInfo> list() = 0;
  // Marks the workspace's server used now; an unknown id does nothing.
  virtual void touch(const std::string& workspace_id) = 0;
};

}  // namespace commands
