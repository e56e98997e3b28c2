/*
 * Writes a server's workspace id, address and port into one JSON object.
 */
#include "server/server_info.h"

namespace server {

support::Json to_json(const ServerInfo& info) {
  support::Json json = support::Json::object();
  json["workspace_id"] = info.workspace_id;
  json["base_url"] = info.base_url;
  json["port"] = info.port;
  return json;
}

}  // namespace server
