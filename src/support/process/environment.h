// The environment a child starts with, as "NAME=value" entries.
#pragma once

#include <string>
#include <vector>

#include "support/process/process.h"

namespace support::detail {

// The core's environment unless the options clear it, the options' changes applied in order,
// then the marks by which the core knows what its children leave behind (orphans.h): the started
// mark on every child, the kept mark on a child under a keeper (which the program inherits from
// the keeper). A mark set by another core is replaced.
std::vector<std::string> child_environment(const SpawnOptions& options);

}  // namespace support::detail
