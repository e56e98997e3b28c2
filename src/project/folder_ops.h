// What gk_project does to folders on disk besides git: checking that a folder it is about to
// remove lies inside the one it manages, and creating the private folders it keeps.
#pragma once

#include <filesystem>
#include <system_error>

namespace project::detail {

// True when `path` lies strictly below `root`, compared component by component; both canonical.
bool is_strictly_inside(const std::filesystem::path& root, const std::filesystem::path& path);

// Creates `path` (and missing parents) and makes it private to the user (0700), as the data
// folder it sits in; an existing folder is made private too. The error is the system's text.
[[nodiscard]] std::error_code make_private_dir(const std::filesystem::path& path);

}  // namespace project::detail
