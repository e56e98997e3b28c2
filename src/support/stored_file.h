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
//   - no file but its copy (a start set a folder aside that stood in the file's place and could
//     not write the file again): the copy is loaded in its place, as for a damaged file;
//   - a file that cannot be read (no permission, an I/O error) or a symbolic link in its place
//     (nothing in the data folder is opened through one): the start fails with "cannot read
//     <path>: <the system's text>" or "<path> is a symbolic link; ...", and nothing is kept
//     aside or written, so that mending the cause brings everything back;
//   - a damaged file (bytes that are not UTF-8 or that the decoder refuses) is copied as it is
//     to "<name>.bad-<unix ms>" (kept_aside.h) and the copy is loaded in its place; a damaged
//     copy is kept aside the same way, and the service starts empty. A folder standing in the
//     file's place is renamed so, since no new file could take its place otherwise;
//   - records the decoder could not read are left out alone while the rest loads, and the file
//     they stood in is kept aside as well, since the next write would drop them.
// Whatever was kept aside or left out is said in one start-up notice for the file (and logged
// under the service's area). Only once everything damaged is kept does the read ask the caller to
// write the file and its copy again from what was loaded, so that the next start finds them
// whole: until then (a full disk) they stay as they are, and every start reads and says the same.
// A damaged file or copy that could not be kept aside waits for the first write of this run that
// would replace it, which keeps it aside first and fails while it cannot: room made while the app
// runs loses none of its bytes either.
//
// Its only state is that list of what waits, behind a lock of its own; callable from any thread.
// The caller keeps others from writing the file meanwhile.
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

// The text that refuses a symbolic link found where a file of the data folder stands:
// "<path> is a symbolic link; Grovekeep opens its files only inside its own folder".
std::string symbolic_link_refused(const std::filesystem::path& path);

// "<file>.bak".
std::filesystem::path copy_path_of(const std::filesystem::path& file);

// The file, then its copy, each through write_file_atomic with `mode`. Fails when the file itself
// was not written, or when a damaged file or copy a start could not keep aside still cannot be
// ("<path> holds what could not be read and could not be kept aside (<why>), so it is not written
// over yet"); a copy that cannot be written is logged, since the file holds the change.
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
  // Everything damaged is kept aside: write the file and its copy again now from what was loaded
  // (nothing, for `None`).
  bool rewrite = false;
};

// Adds at most one notice, to `notices` when given.
[[nodiscard]] Result<StoredRead> read_stored_file(const StoredFile& file,
                                                  const StoredDecoder& decode,
                                                  StartupNotices* notices);

}  // namespace support
