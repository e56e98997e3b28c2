// Whether the running copy may replace itself, decided from where it lies before anything is
// downloaded: a check that finds a newer version says why this copy cannot install it, and an
// install refuses with the same sentence, rather than failing at the swap after the download.
//
// A copy under /usr (but not /usr/local) was put there by the system's package manager, which
// also updates it: replacing its file would leave the package database naming bytes that are no
// longer the package's, and the next upgrade would put the packaged version back. A copy in a
// folder this user cannot write cannot be swapped at all. A user's install (~/.local/bin) or a
// build folder updates itself.
//
// Callable from any thread; reads only the folder's permissions.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace updater {

inline constexpr std::string_view kPackageManagerInstall =
    "Installed by the system's package manager: update it there.";

// Whether `executable` (an absolute, canonical path) lies where the system's packages live.
bool installed_by_package_manager(const std::filesystem::path& executable);

// The sentence that says why `executable` cannot be replaced by this process; none when it can.
std::optional<std::string> why_not_replaceable(const std::filesystem::path& executable);

}  // namespace updater
