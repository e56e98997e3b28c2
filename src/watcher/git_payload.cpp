#include "watcher/git_payload.h"

#include <filesystem>
#include <system_error>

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
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = fs::status(folder, ec);
  const bool gone = status.type() == fs::file_type::not_found ||
                    (fs::exists(status) && !fs::is_directory(status));
  if (!gone) return std::nullopt;
  return "workspace folder no longer exists: " + folder;
}

}  // namespace watcher
