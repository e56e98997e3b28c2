// The steps that put a file's new content on disk so that it survives a power cut, shared by the
// writers that replace a file through a temporary one and a rename: stored files
// (atomic_file.h) and the updater's swap of the executable. Each answers 0 or the errno of the
// step that failed, for the caller to word in its own sentence.
//
// Callable from any thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace support {

// All of `bytes` written to the open file, the file given exactly `mode` (whatever the umask
// took away at its creation), and its content flushed to disk: due before the file is renamed
// over the old one, or a power cut could leave an empty file under the old name.
int write_durably(int fd, std::string_view bytes, mode_t mode);

// The folder's entries flushed to disk: a rename or a link into it is durable only then.
int sync_folder(const std::filesystem::path& folder);

}  // namespace support
