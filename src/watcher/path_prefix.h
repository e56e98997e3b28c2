// Whether a folder contains a path, judged component by component as the paths are written (no
// file-system access), so that '/a/b' contains '/a/b/c' and '/a/b' itself but not '/a/bc'.
// Repeated separators, "." pieces and a trailing separator do not count as components.
#pragma once

#include <string_view>

namespace watcher {

bool folder_contains(std::string_view folder, std::string_view path);

}  // namespace watcher
