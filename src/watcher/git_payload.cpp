#include "watcher/git_payload.h"

namespace watcher {

void to_json(support::Json& j, const GitPayload& payload) {
  j = support::Json::object();
  j["workspaceId"] = payload.workspace_id;
  j["diffStat"] = payload.diff_stat;
  if (payload.changes) {
    j["changes"] = *payload.changes;
  } else {
    j["changes"] = nullptr;
  }
  if (payload.branch) {
    j["branch"] = *payload.branch;
  } else {
    j["branch"] = nullptr;
  }
}

}  // namespace watcher
