// The executable on disk: where the running one lives, how a verified update
// takes its place, and how the process starts over as whatever is there now.
//
// The new version is written into a file of the executable's folder that has
// no name yet, flushed, checked, given its temporary name and swapped with the
// old one: at every moment the path holds a whole executable (the old one
// until the swap, the new one after), so a kill or a crash during an install
// leaves a version that starts. The running process keeps its own image,
// which the swap does not touch.
//
// What is checked, run and installed is the very file that was written, held
// by its descriptor: whoever can write the folder may put another file at the
// temporary name at any moment, and that file is never run nor answered as
// installed.
//
// Callable from any thread; error texts name the path and the system error.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "support/result.h"

namespace updater {

// The points an install passes, in order; tests stop the process at each.
enum class InstallStep {
  Verified,  // the package's signature held; nothing is written yet
  Written,   // the new executable is whole and flushed beside the old one, not yet checked
  Linked,    // checked, and under its temporary name; the swap comes next
  Swapped,   // the swap is done; the folder entry is not yet flushed
};
using InstallObserver = std::function<void(InstallStep)>;

// The running executable's path. Resolve it at start: once an update has
// been swapped in, /proc/self/exe names the old, unlinked image.
support::Result<std::filesystem::path> running_executable();

// Judges the new file, whole and flushed, before it is swapped in; its failure is the install's,
// and the old file stays. `program` executes exactly the written bytes, whatever lies at any name
// in the folder meanwhile (a /proc path of the descriptor the install holds, valid for any process
// while the check runs).
using WrittenCheck = std::function<support::Status(const std::filesystem::path& program)>;

// Puts exactly `bytes` at `path`, with the old file's permission bits (never its set-user-id,
// set-group-id or sticky bit), once `check` (when given) has accepted them. A file or link found
// at the temporary name is removed first, never written through. When what the swap put at
// `path` is not the file that was written and checked (it was replaced at the temporary name),
// the old file is put back and the install fails.
support::Status replace_executable(const std::filesystem::path& path, std::string_view bytes,
                                   const WrittenCheck& check = {},
                                   const InstallObserver& observer = {});

// The temporary name an install by process `pid` gives the new file beside `executable`.
std::filesystem::path update_temp_path(const std::filesystem::path& executable, pid_t pid);

// Removes the temporary files of installs beside `executable` whose process has ended, or is this
// one (a restarted core keeps its pid): an install killed between naming its file and the swap
// leaves one. Call it at start, before an install can run.
void remove_abandoned_update_files(const std::filesystem::path& executable);

// Replaces the process with the program now at `path`, with the same
// arguments; when that cannot be executed, with the running image again.
// Returns only when neither could be started, with the reason.
support::Status relaunch(const std::filesystem::path& path, char** argv);

}  // namespace updater
