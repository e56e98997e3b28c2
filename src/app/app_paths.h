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

// Creates the app data folder with its missing parents and makes it private (0700). Refuses,
// changing nothing, whatever stands at the path that is not a folder: "the data folder ... is not
// a folder"; a folder that cannot be created gives the system's text. Refuses, changing nothing, a
// folder (or a link at the path) of another user: "the data folder ... belongs to uid N; Grovekeep
// keeps its data only in a folder of its own user", and a folder open to others whose mode cannot
// be changed, with the system's text.
[[nodiscard]] support::Status make_data_dir(const std::filesystem::path& dir);

}  // namespace app
