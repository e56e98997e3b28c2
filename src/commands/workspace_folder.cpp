/*
 * Looks up a workspace's folder and checks it on disk, keeping three outcomes apart: an unknown id
 * is a success holding nullopt, a failed check an error, otherwise the path.
 */
#include "commands/workspace_folder.h"

#include "project/folder_check.h"
#include "project/registry.h"

namespace commands {

support::Result<std::optional<std::string>> workspace_folder(const project::Registry& registry,
                                                             const std::string& workspace_id) {
  std::optional<std::string> folder = registry.workspace_path(workspace_id);
  if (!folder) return std::nullopt;
  if (auto there = project::check_folder(project::FolderRole::Workspace, *folder); !there)
    return support::fail(there.error());
  return folder;
}

}  // namespace commands
