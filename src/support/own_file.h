// The files the core keeps at fixed names in its data folder (the log, the lock) are opened only
// as files of that folder, never through a symbolic link: while the folder was open to others, a
// link planted at such a name would have had the core write, truncate or create whatever the link
// names.
//
// Callable from any thread. Failures are the system's errno, for the caller's own sentence.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace support {

// open(2) of `path` with `flags` and O_NOFOLLOW | O_CLOEXEC added (`mode` for a file it creates):
// the descriptor, or -1 with errno set. A symbolic link at the path is removed, and never what it
// names, and the file opened again; a link that is still there then fails with ELOOP. The removal
// is made under an flock of the folder, so two starts that both meet the link never remove the
// file the other has made in its place.
int open_own_file(const std::filesystem::path& path, int flags, mode_t mode = 0600);

// "PATH is a symbolic link; Grovekeep opens its files only inside its own folder".
std::string planted_link_text(const std::filesystem::path& path);

}  // namespace support
