// Where a program named without a folder is found: the child's PATH when the options change it,
// else the core's, as the C library's execvp would search it (without its shell fallback).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/process/process.h"

namespace support::detail {

// The PATH the child will have: the core's unless cleared, then the options' changes in order.
std::optional<std::string> child_path_value(const SpawnOptions& options);

// The first executable regular file called `name` in the folders of `path_value` (the C
// library's default "/bin:/usr/bin" when unset); a name containing '/' is checked as it is.
std::optional<std::filesystem::path> find_in(std::string_view name,
                                             const std::optional<std::string>& path_value);

}  // namespace support::detail
