// Crash-safe file replacement: readers see either the old content or the new, never a mix.
//
// Callable from any thread; concurrent writers of the same path each write their own temp file
// and the last rename wins. Error texts name the path and the system error.
//
// The temp file is "<name>.tmp-<pid>-<counter>" beside the file it replaces. A writer killed
// before its rename leaves it behind; remove_abandoned_temp_files finds such files by that name.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "support/result.h"

namespace support {

// Writes `bytes` to a temp file in the same folder, fsyncs it, renames it over `path` and fsyncs
// the folder. The file gets exactly `mode` (not reduced by the umask).
[[nodiscard]] Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                       mode_t mode = 0600);

// Renames an unreadable file to "<name>.bad-<unix ms>" so it is kept for inspection and a fresh one
// can be written. Returns the new path, or nullopt when the rename failed.
std::optional<std::filesystem::path> move_aside_bad(const std::filesystem::path& path);

// Removes from `folder` itself (not below it) every regular file named as a temp file of this
// writer whose process has ended, or is this process: call it before this process writes there,
// as at start, when a re-executed core still has the pid of the one that wrote before. Temp files
// of a live other process are kept (another core may be writing beside the same file), and so is
// everything else. A folder that cannot be read, or a file that cannot be removed, is left as it
// is for the next start.
void remove_abandoned_temp_files(const std::filesystem::path& folder);

}  // namespace support
