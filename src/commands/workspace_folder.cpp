#include "commands/workspace_folder.h"

#include <filesystem>
#include <system_error>

#include "project/registry.h"

namespace commands {

support::Result<std::optional<std::string>> workspace_folder(const project::Registry& registry,
                                                             const std::string& workspace_id) {
  std::optional<std::string> folder = registry.workspace_path(workspace_id);
  if (!folder) return std::nullopt;
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = fs::status(*folder, ec);
  // A folder that cannot be examined (no permission on a parent) may well be there: git's own
  // error then says what is wrong.
  const bool gone = status.type() == fs::file_type::not_found ||
                    (fs::exists(status) && !fs::is_directory(status));
  if (gone) return support::fail("workspace folder no longer exists: " + *folder);
  return folder;
}

}  // namespace commands
