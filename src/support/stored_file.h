// The files a service keeps its records in (registry.json, accounts.json, inbox.json): written
// whole after every change, each with a second whole copy beside it ("<name>.bak"), and read once,
// at start.
//
// Writing (`write_stored_file`): the file through a temp file and a rename, then the copy the same
// way once the file is in place. So whatever happens to one of them, the other holds a whole state
// that existed in memory: the file the newest, the copy the newest or, while a write runs, the one
// before it.
//
// Reading (`read_stored_file`), at start, with the service's own decoder:
//   - no file and no copy: nothing to load and nothing to say (a first start);
//   - no file but its copy (a start set a damaged file aside and could not write it again): the
//     copy is loaded in its place, as for a damaged file;
//   - a file that cannot be read (no permission, an I/O error): the start fails with "cannot read
//     <path>: <the system's text>", and nothing is moved or written, so that mending the
//     permission brings everything back;
//   - a damaged file (a folder in its place, bytes that are not UTF-8 or that the decoder refuses)
//     is renamed to "<name>.bad-<unix ms>" as it is, and the copy is loaded in its place; a
//     damaged copy is kept aside the same way, and the service starts empty;
//   - records the decoder could not read are left out alone while the rest loads, and the file
//     they stood in is kept aside as well, since the next write would drop them.
// Whatever was set aside or left out is said in one start-up notice for the file (and logged
// under the service's area); the caller then writes the file and its copy again from what was
// loaded, so that the next start finds them whole.
//
// No state; callable from any thread. The caller keeps others from writing the file meanwhile.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"
#include "support/startup_notices.h"

namespace support {

// "<file>.bak".
std::filesystem::path copy_path_of(const std::filesystem::path& file);

// The file, then its copy, each through write_file_atomic with `mode`. Fails only when the file
// itself was not written; a copy that cannot be written is logged, since the file holds the change.
[[nodiscard]] Status write_stored_file(const std::filesystem::path& path, std::string_view bytes,
                                       mode_t mode = 0600);

// What a decoder makes of a file's bytes (UTF-8 already checked): the records it had to leave
// out, each told as "<record> <n>: <why>", or the reason the whole content cannot be used. It
// keeps what it read itself, replacing whatever an earlier call kept: it is called for the file
// and, when that is damaged, for the copy.
using StoredDecoder = std::function<Result<std::vector<std::string>>(std::string_view bytes)>;

struct StoredFile {
  std::filesystem::path path;
  std::string_view holds;  // what it holds, for the person: "projects and workspaces"
  std::string_view tag;    // the log's area of its service
};

enum class StoredSource {
  None,  // nothing to load (no file, or no usable one): start empty, whatever the decoder kept
  File,  // what the decoder kept last came from the file
  Copy,  // ... from its copy
};

struct StoredRead {
  StoredSource source = StoredSource::None;
  // The file that was loaded from was kept aside: write the file and its copy again now.
  bool rewrite = false;
};

// Adds at most one notice, to `notices` when given.
[[nodiscard]] Result<StoredRead> read_stored_file(const StoredFile& file,
                                                  const StoredDecoder& decode,
                                                  StartupNotices* notices);

}  // namespace support
