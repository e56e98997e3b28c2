// File-system helpers internal to gk_project.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace project::detail {

// The system's text for an error, e.g. "No such file or directory (os error 2)".
std::string os_error_text(const std::error_code& ec);

// True when `path` lies strictly below `root`, compared component by component; both canonical.
bool is_strictly_inside(const std::filesystem::path& root, const std::filesystem::path& path);

// Creates `path` (and missing parents) and makes it private to the user (0700), as the data
// folder it sits in; an existing folder is made private too. The error is the system's text.
[[nodiscard]] std::error_code make_private_dir(const std::filesystem::path& path);

}  // namespace project::detail
