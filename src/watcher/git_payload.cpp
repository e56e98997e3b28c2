#include "watcher/git_payload.h"

#include "project/folder_check.h"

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
  if (payload.error) {
    j["error"] = *payload.error;
  } else {
    j["error"] = nullptr;
  }
}

std::optional<std::string> missing_folder_error(const std::string& folder) {
  support::Status there = project::check_folder(project::FolderRole::Workspace, folder);
  if (there) return std::nullopt;
  return there.error().text;
}

}  // namespace watcher
