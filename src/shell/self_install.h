// The executable on disk: where the running one lives, how a verified update
// takes its place, and how the process starts over as whatever is there now.
//
// The new version is written beside the old one under a temporary name,
// flushed, and renamed over it: at every moment the path holds a whole
// executable (the old one until the rename, the new one after), so a kill or
// a crash during an install leaves a version that starts. The running
// process keeps its own image, which the rename does not touch.
//
// Callable from any thread; error texts name the path and the system error.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "support/result.h"

namespace shell {

// The points an install passes, in order; tests stop the process at each.
enum class InstallStep {
  Verified,  // the package's signature held; nothing is written yet
  Written,   // the new executable is whole and flushed under its temporary name, not yet checked
  Swapped,   // the rename is done; the folder entry is not yet flushed
};
using InstallObserver = std::function<void(InstallStep)>;

// The running executable's path. Resolve it at start: once an update has
// been swapped in, /proc/self/exe names the old, unlinked image.
support::Result<std::filesystem::path> running_executable();

// Judges the new file, whole and flushed under its temporary name, before it is swapped in; its
// failure is the install's, and the old file stays.
using WrittenCheck = std::function<support::Status(const std::filesystem::path& written)>;

// Puts exactly `bytes` at `path`, with the old file's permission bits (never its set-user-id,
// set-group-id or sticky bit), once `check` (when given) has accepted them. A file or link found
// at the temporary name is removed first, never written through.
support::Status replace_executable(const std::filesystem::path& path, std::string_view bytes,
                                   const WrittenCheck& check = {},
                                   const InstallObserver& observer = {});

// Replaces the process with the program now at `path`, with the same
// arguments; when that cannot be executed, with the running image again.
// Returns only when neither could be started, with the reason.
support::Status relaunch(const std::filesystem::path& path, char** argv);

}  // namespace shell
