/*
 * Keeps damaged files beside their originals under numbered names, with the folder listing as the
 * only record of what is kept. units_of rebuilds that record on each call, sorted by number, and
 * the next number, the search for equal bytes and the pruning all work from it. One way in renames
 * the file itself; the other writes bytes the caller already holds, and only that one searches for
 * an equal kept file first and prunes afterwards. File contents are compared in pieces of at most
 * 64 KiB, so a large file is not loaded whole.
 */
#include "support/kept_aside.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "support/atomic_file.h"
#include "support/clock.h"
#include "support/log.h"

namespace support {
namespace {

namespace fs = std::filesystem;

std::string kept_prefix(const fs::path& original) { return original.filename().string() + ".bad-"; }

fs::path kept_path(const fs::path& original, uint64_t number) {
  // For "data/chat.db" and 17 this gives "data/chat.db.bad-17".
  return original.parent_path() / (kept_prefix(original) + std::to_string(number));
}

struct Unit {
  uint64_t number = 0;
  // Built from the name as found, not from the number, so a name with leading zeros still leads to
  // its file.
  fs::path path;
};

// The files kept of `original`, oldest first. A companion ("<kept>-wal") is no unit of its own.
std::vector<Unit> units_of(const fs::path& original) {
  const std::string prefix = kept_prefix(original);
  // A bare "chat.db" has an empty parent path, which cannot be listed, so the current directory
  // stands in for it.
  const fs::path folder = original.parent_path().empty() ? fs::path(".") : original.parent_path();
  std::vector<Unit> units;
  std::error_code ec;
  // An error ends the walk without a report: a folder that cannot be opened gives no units, and
  // one that fails midway gives those seen so far.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix) || name.size() == prefix.size()) continue;
    const std::string_view digits = std::string_view(name).substr(prefix.size());
    // Drops companions: "chat.db.bad-17-wal" leaves "17-wal", which is not all digits.
    if (digits.find_first_not_of("0123456789") != std::string_view::npos) continue;
    uint64_t number = 0;
    auto [end_at, err] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // Digits too large for 64 bits are skipped here, so such a file is neither counted nor pruned.
    if (err != std::errc() || end_at != digits.data() + digits.size()) continue;
    // Joined to the original's parent rather than taken from the iterator: for a bare name the
    // iterator would give "./name", which would not equal the path kept_path builds.
    units.push_back({.number = number, .path = original.parent_path() / name});
  }
  // By number, not by name: as text, "10" would come before "9".
  std::ranges::sort(units, {}, &Unit::number);
  return units;
}

// Never below a number already used, so the newest kept file has the highest number even when
// the clock went back or two were kept within one millisecond.
uint64_t next_number(const fs::path& original) {
  const std::vector<Unit> units = units_of(original);
  // A clock before 1970 is raised to 0 first; cast directly, a negative value would become a huge
  // number.
  const auto now = static_cast<uint64_t>(std::max<int64_t>(now_ms(), 0));
  // With the newest at 1005 and the clock at 1000 this gives 1006; with the clock at 2000, 2000.
  return units.empty() ? now : std::max(now, units.back().number + 1);
}

// Reads a regular file in pieces, handing each to `take` until it answers false. False when the
// file is missing, is no regular file or cannot be read.
template <class Take>
bool read_pieces(const fs::path& path, struct stat& st, Take&& take) {
  // O_NOFOLLOW refuses a link as the last component, and O_NONBLOCK keeps the open from hanging on
  // a FIFO before fstat can turn it down.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  std::array<char, 64 * 1024> buffer{};
  while (ok) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    // A refusal by `take` gives the same false as a read error, so callers treat both as "not the
    // same".
    if (!take(std::string_view(buffer.data(), static_cast<size_t>(n)))) {
      ok = false;
      break;
    }
  }
  ::close(fd);
  return ok;
}

bool holds_bytes(const fs::path& path, std::string_view bytes) {
  struct stat st {};
  // The size is compared first, so most differing files are ruled out without being opened.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<size_t>(st.st_size) != bytes.size())
    return false;
  size_t at = 0;
  const bool read = read_pieces(path, st, [&](std::string_view piece) {
    if (at + piece.size() > bytes.size() || bytes.substr(at, piece.size()) != piece) return false;
    at += piece.size();
    return true;
  });
  // Catches a file that became shorter after lstat: its pieces all matched, but they do not cover
  // `bytes`.
  return read && at == bytes.size();
}

bool missing(const fs::path& path) {
  struct stat st {};
  // lstat sees a dangling link as present, and errors other than ENOENT do not count as missing.
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// Both missing, or both regular files of the same bytes.
bool same_files(const fs::path& a, const fs::path& b) {
  if (missing(a) || missing(b)) return missing(a) && missing(b);
  struct stat sa {
  }, sb{};
  if (::lstat(a.c_str(), &sa) != 0 || ::lstat(b.c_str(), &sb) != 0 || !S_ISREG(sa.st_mode) ||
      !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size)
    return false;
  // The smaller side in memory at a time: the other is read in pieces and compared to it.
  const int fd = ::open(b.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  std::array<char, 64 * 1024> other{};
  off_t at = 0;
  const bool read = read_pieces(a, sa, [&](std::string_view piece) {
    size_t got = 0;
    while (got < piece.size()) {
      // pread may return less than asked, so `got` counts what is matched of this piece. With full
      // reads of a 100000 byte file, the second piece starts at offset 65536 and is 34464 bytes
      // long.
      const ssize_t n = ::pread(fd, other.data(), std::min(other.size(), piece.size() - got),
                                at + static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || piece.substr(got, static_cast<size_t>(n)) !=
                        std::string_view(other.data(), static_cast<size_t>(n)))
        return false;
      got += static_cast<size_t>(n);
    }
    at += static_cast<off_t>(piece.size());
    return true;
  });
  ::close(fd);
  return read && at == sa.st_size;
}

fs::path with_suffix(const fs::path& path, const std::string& suffix) {
  fs::path out = path;
  // += appends to the file name itself, where / would add a new path component.
  out += suffix;
  return out;
}

}  // namespace

Result<fs::path> move_aside_bad(const fs::path& path) {
  for (uint64_t number = next_number(path);; ++number) {
    const fs::path target = kept_path(path, number);
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
      return target;
    // The kernel refused a taken name without touching it, so the next number is tried.
    if (errno == EEXIST) continue;
    // A file system that cannot refuse to replace: the name is looked at first instead.
    if (errno == EINVAL && missing(target)) {
      if (::rename(path.c_str(), target.c_str()) == 0) return target;
    }
    return fail(std::strerror(errno));
  }
}

Result<Kept> copy_aside_bad(const KeptFamily& family, std::string_view bytes) {
  for (const Unit& unit : units_of(family.original))
    if (holds_bytes(unit.path, bytes)) return Kept{.path = unit.path, .earlier = true};
  uint64_t number = next_number(family.original);
  while (!missing(kept_path(family.original, number))) ++number;
  const fs::path target = kept_path(family.original, number);
  if (auto written = write_file_atomic(target, bytes, 0600); !written)
    return fail(std::move(written.error()));
  // Only after a successful write, so a failed one costs no older file.
  prune_kept(family);
  return Kept{.path = target};
}

std::optional<fs::path> kept_earlier_alike(const KeptFamily& family, const fs::path& kept) {
  for (const Unit& unit : units_of(family.original)) {
    // `kept` would match itself. The test compares paths as spelled, so `kept` should be in the
    // form these functions return.
    if (unit.path == kept || !same_files(unit.path, kept)) continue;
    if (std::ranges::all_of(family.companions, [&](const std::string& suffix) {
          return same_files(with_suffix(unit.path, suffix), with_suffix(kept, suffix));
        }))
      return unit.path;
  }
  return std::nullopt;
}

void remove_kept(const KeptFamily& family, const fs::path& kept) {
  std::error_code ec;
  // remove_all, because move_aside_bad renames whatever stood there, which may be a directory.
  fs::remove_all(kept, ec);
  for (const std::string& suffix : family.companions) ::unlink(with_suffix(kept, suffix).c_str());
}

void prune_kept(const KeptFamily& family) {
  const std::vector<Unit> units = units_of(family.original);
  if (units.size() <= kKeptPerFile) return;
  // Units are oldest first: with 12 kept and a limit of 10, indexes 0 and 1 go.
  for (size_t i = 0; i + kKeptPerFile < units.size(); ++i) {
    remove_kept(family, units[i].path);
    logx::log(family.tag, "removed " + units[i].path.string() +
                              (family.companions.empty() ? "" : " with what was kept beside it") +
                              ", the oldest file kept of " + family.original.filename().string() +
                              ": at most " + std::to_string(kKeptPerFile) + " are kept");
  }
}

}  // namespace support
