/*
 * Reports why a workspace folder fails the project's folder check; an empty optional means it
 * passed.
 */
#include "watcher/git_payload.h"

#include "project/folder_check.h"

namespace watcher {

std::optional<std::string> missing_folder_error(const std::string& folder) {
  support::Status there = project::check_folder(project::FolderRole::Workspace, folder);
  if (there) return std::nullopt;
  return there.error().text;
}

}  // namespace watcher
