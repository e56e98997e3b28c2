// What callers learn about a workspace's running OpenCode server.
#pragma once

#include <cstdint>
#include <string>

#include "support/json/json.h"

namespace server {

struct ServerInfo {
  std::string workspace_id;
  std::string base_url;  // exactly as the server reported it; request paths are appended
  uint16_t port = 0;     // the number after the last ":" of base_url, 0 when there is none
};

// {"workspace_id": ..., "base_url": ..., "port": number}
support::Json to_json(const ServerInfo& info);

}  // namespace server
