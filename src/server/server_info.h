// What callers learn about a workspace's running OpenCode server.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "support/json/json.h"
#include "support/json/record.h"

namespace server {

struct ServerInfo {
  std::string workspace_id;
  std::string base_url;  // exactly as the server reported it; request paths are appended
  uint16_t port = 0;     // the number after the last ":" of base_url, 0 when there is none
};

constexpr auto json_fields(std::type_identity<ServerInfo>) {
  return support::record<ServerInfo>("struct ServerInfo")
      .member("workspace_id", &ServerInfo::workspace_id)
      .member("base_url", &ServerInfo::base_url)
      .member("port", &ServerInfo::port);
}

using support::to_json;

}  // namespace server
