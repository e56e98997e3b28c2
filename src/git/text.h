// Small text and path helpers shared by the git operations (internal to gk_git).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace git::detail {

// Split at '\n', a '\r' before it dropped; a final '\n' makes no empty last line.
std::vector<std::string_view> lines(std::string_view text);

// The pieces between NUL bytes of a -z listing; a final NUL makes no empty last piece.
std::vector<std::string_view> nul_fields(std::string_view text);

// The system's text for an errno value, e.g. "No such file or directory (os error 2)".
std::string os_error_text(int error_code);

// True when the relative path is absolute or has a ".." piece between slashes or backslashes.
bool leaves_folder(std::string_view relative_path);

// True when `path` is `root` or lies below it; both must be canonical.
bool is_within(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace git::detail

namespace git::detail {

// The canonical path of folder/relative_path when it stays inside the canonical folder (links
// resolved; a missing last part is allowed). "path escapes the workspace" otherwise, or the system
// text when the folder itself cannot be resolved.
support::Result<std::filesystem::path> confine(const std::filesystem::path& folder,
                                               std::string_view relative_path);

}  // namespace git::detail
