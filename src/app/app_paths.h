// Where the application keeps its files.
#pragma once

#include <filesystem>

#include "support/result.h"

namespace app {

// The reverse-domain identifier that names the app data folder.
inline constexpr const char* kBundleId = "dev.grovekeep.app";
inline constexpr const char* kProductName = "Grovekeep";
inline constexpr const char* kVersion = "0.2.0";

// $XDG_DATA_HOME/<bundle id>, else ~/.local/share/<bundle id>. Fails when
// neither XDG_DATA_HOME (absolute) nor HOME is usable.
support::Result<std::filesystem::path> app_data_dir();

}  // namespace app
