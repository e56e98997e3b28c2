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
#include <functional>
#include <optional>
#include <string_view>

#include "support/result.h"

namespace support {

// Writes `bytes` to a temp file in the same folder, fsyncs it, renames it over `path` and fsyncs
// the folder. The file gets exactly `mode` (not reduced by the umask). Fails only while the old
// file is still in place: once the rename is done the new content is what readers see, so a
// folder that cannot be opened or flushed afterwards is logged (the rename may not survive a
// power cut) and the write succeeds.
[[nodiscard]] Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                       mode_t mode = 0600);

// Removes from `folder` itself (not below it) every regular file named as a temp file of this
// writer whose process has ended, or is this process: call it before this process writes there,
// as at start, when a re-executed core still has the pid of the one that wrote before. Temp files
// of a live other process are kept (another core may be writing beside the same file), and so is
// everything else. A folder that cannot be read, or a file that cannot be removed, is left as it
// is for the next start.
void remove_abandoned_temp_files(const std::filesystem::path& folder);

// The rule of remove_abandoned_temp_files for temp files of any writer: removes from `folder`
// itself every regular file for whose name `writer_of` gives the pid of the process that wrote
// it, when that process has ended or is this one.
void remove_files_of_ended_writers(
    const std::filesystem::path& folder,
    const std::function<std::optional<pid_t>(std::string_view file_name)>& writer_of);

}  // namespace support
