// What a start found damaged, kept for the person beside the file it stood for, as
// "<name>.bad-<unix ms>" (chat.db's also with its journal and index beside it, "<kept>-wal" and
// "<kept>-shm"). A kept file is never written over: a name already taken gets a later number.
//
// A start that finds the same damage again (a full disk that keeps the file from being written
// anew, a file damaged the same way every time) keeps nothing new when an earlier kept file
// holds the same bytes, and at most kKeptPerFile are kept of each file: the oldest go first, each
// said in the log.
//
// No state; callable from any thread. The caller keeps others from writing the files meanwhile.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace support {

inline constexpr size_t kKeptPerFile = 10;

// The files kept of one file.
struct KeptFamily {
  std::filesystem::path original;  // the path they stood at
  std::string_view tag;            // the log's area of the file's service
  // What goes along with each kept file under its name plus the suffix; compared and removed with
  // it.
  std::vector<std::string> companions;
};

struct Kept {
  std::filesystem::path path;
  bool earlier = false;  // an earlier start kept the same bytes there; nothing was written now
};

// Renames whatever stands at `path` to a new "<name>.bad-<unix ms>", as it is. Returns the new
// path, or the system's text when the rename failed.
[[nodiscard]] Result<std::filesystem::path> move_aside_bad(const std::filesystem::path& path);

// Keeps `bytes`, what the file at `family.original` holds, in a new "<name>.bad-<unix ms>" (0600,
// through a temp file and a rename, so a kept file is whole or not there), unless a file kept of
// it earlier holds the same bytes: then that one, and nothing is written. The file itself is
// left as it is. Fails with the system's text when the bytes could not be written (a full disk).
[[nodiscard]] Result<Kept> copy_aside_bad(const KeptFamily& family, std::string_view bytes);

// A file kept of `family` before `kept` whose bytes, and its companions' bytes, are those of
// `kept` and its companions (a companion missing on both sides counts as the same).
std::optional<std::filesystem::path> kept_earlier_alike(const KeptFamily& family,
                                                        const std::filesystem::path& kept);

// Removes a kept file with its companions.
void remove_kept(const KeptFamily& family, const std::filesystem::path& kept);

// Removes the oldest files kept of `family`, with their companions, beyond kKeptPerFile, each said
// in the log under the family's tag.
void prune_kept(const KeptFamily& family);

}  // namespace support
