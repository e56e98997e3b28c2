// The per-account gh configuration folders under the GitHub folder's "gh" root. They hold
// credentials, so they are created 0700, and nothing is ever deleted outside that root.
#pragma once

#include <filesystem>

#include "support/result.h"

namespace github::folders {

// True when `path` (resolved through symlinks) lies strictly inside `root` (also resolved).
bool is_strictly_inside(const std::filesystem::path& path, const std::filesystem::path& root);

// Creates the folder (and its missing parents) and makes it 0700. The error names the folder.
[[nodiscard]] support::Status make_private_dir(const std::filesystem::path& path);

// Deletes the folder with everything in it when it lies strictly inside `root`; anything else,
// and any failure, is left alone.
void remove_inside(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace github::folders
