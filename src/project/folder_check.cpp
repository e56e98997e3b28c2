/*
 * Tells a folder that is gone from one that is there or cannot be examined.
 */
#include "project/folder_check.h"

#include <filesystem>
#include <system_error>

namespace project {

support::Status check_folder(FolderRole role, const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = fs::status(folder, ec);
  // exists() is false for file_type::none, so a lookup that failed that way is not reported as
  // gone.
  const bool gone = status.type() == fs::file_type::not_found ||
                    (fs::exists(status) && !fs::is_directory(status));
  if (!gone) return {};
  const std::string_view what = role == FolderRole::Workspace ? "workspace" : "project";
  return support::fail(std::string(what) + " folder no longer exists: " + folder);
}

}  // namespace project
