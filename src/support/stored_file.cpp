#include "support/stored_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "support/atomic_file.h"
#include "support/kept_aside.h"
#include "support/log.h"
#include "support/unicode.h"

namespace support {
namespace {

enum class Found { Missing, Damaged, Bytes };

struct FileBytes {
  Found found = Found::Missing;
  std::string bytes;
  std::string why;  // Damaged: what is wrong with it
};

std::string cannot_read(const std::filesystem::path& path, int err) {
  return "cannot read " + path.string() + ": " + std::strerror(err);
}

// A read error is the system's, not the file's: it fails, so that nothing is moved or replaced.
Result<FileBytes> read_bytes(const std::filesystem::path& path) {
  // Non-blocking, so that a pipe standing at the path cannot hold the start.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return FileBytes{};
    struct stat st {};
    if (errno == ELOOP && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      return fail(symbolic_link_refused(path));
    return fail(cannot_read(path, errno));
  }
  auto failed = [&](int err) {
    ::close(fd);
    return fail(cannot_read(path, err));
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return failed(errno);
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return FileBytes{.found = Found::Damaged,
                     .why = S_ISDIR(st.st_mode)
                                ? "a folder stands in its place"
                                : "something other than a file stands in its place"};
  }
  FileBytes out{.found = Found::Bytes};
  if (st.st_size > 0) out.bytes.reserve(static_cast<size_t>(st.st_size));
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(errno);
    if (n == 0) break;
    out.bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

struct Decoded {
  bool usable = false;
  std::vector<std::string> left_out;  // usable: the records the decoder could not read
  std::string why;                    // not usable: the reason
};

Decoded decode_file(const FileBytes& file, const StoredDecoder& decode) {
  if (file.found == Found::Damaged) return {.why = file.why};
  if (!is_valid_utf8(file.bytes)) return {.why = "it is not UTF-8 text"};
  auto read = decode(file.bytes);
  if (!read) return {.why = std::move(read.error().text)};
  return {.usable = true, .left_out = std::move(*read)};
}

// A file of a thousand bad records still makes a notice one can read.
constexpr size_t kRecordsTold = 3;

std::string left_out_sentence(const std::vector<std::string>& records, std::string_view of) {
  std::string text = std::to_string(records.size()) +
                     (records.size() == 1 ? " record" : " records") + std::string(of) +
                     (records.size() == 1 ? " could not be read and is left out: "
                                          : " could not be read and are left out: ");
  for (size_t i = 0; i < records.size() && i < kRecordsTold; ++i) {
    if (i > 0) text += "; ";
    text += records[i];
  }
  if (records.size() > kRecordsTold)
    text += "; and " + std::to_string(records.size() - kRecordsTold) + " more";
  return text + ".";
}

// What became of a damaged file (or copy) that was to be kept for the person.
struct KeptAside {
  enum class How { Copied, Moved, Failed };
  How how = How::Failed;
  std::filesystem::path path;  // Copied, Moved: where it is kept
  std::string why;             // Failed: why it could not be
  bool kept() const { return how != How::Failed; }
};

// A file is copied, so that it stays in place until a rewrite that landed replaces it: a start
// that cannot write (a full disk) leaves it for the next to read again. What is no file (a
// folder) is renamed, since no rename of a new file could replace it.
KeptAside keep_aside(const StoredFile& file, const std::filesystem::path& path,
                     const FileBytes& found) {
  if (found.found == Found::Bytes) {
    auto kept = copy_aside_bad({.original = path, .tag = file.tag}, found.bytes);
    if (!kept) return {.why = std::move(kept.error().text)};
    return {.how = KeptAside::How::Copied, .path = kept->path};
  }
  auto moved = move_aside_bad(path);
  if (!moved) return {.why = std::move(moved.error().text)};
  prune_kept({.original = path, .tag = file.tag});
  return {.how = KeptAside::How::Moved, .path = *moved};
}

// The damaged files and copies a start could not keep aside (a full disk), with their services'
// log areas: they stay in place, and the first write of this run that would replace one keeps it
// aside first, so that room made while the app runs loses none of their bytes either.
struct Waiting {
  std::mutex mutex;
  std::map<std::filesystem::path, std::string> tags;
};

Waiting& waiting() {
  static Waiting w;
  return w;
}

void wait_to_keep(const StoredFile& file, const std::filesystem::path& path) {
  std::lock_guard lock(waiting().mutex);
  waiting().tags.insert_or_assign(path, std::string(file.tag));
}

// Keeps aside what still waits of the file and its copy; fails, changing nothing, while one of
// them cannot be kept.
Status keep_what_waits(const std::filesystem::path& path) {
  Waiting& w = waiting();
  std::lock_guard lock(w.mutex);
  for (const std::filesystem::path& held : {path, copy_path_of(path)}) {
    auto it = w.tags.find(held);
    if (it == w.tags.end()) continue;
    const StoredFile file{.path = path, .tag = it->second};
    auto found = read_bytes(held);
    if (!found) return fail(std::move(found.error()));
    if (found->found != Found::Missing) {
      const KeptAside kept = keep_aside(file, held, *found);
      if (!kept.kept())
        return fail(held.string() + " holds what could not be read and could not be kept aside (" +
                    kept.why + "), so it is not written over yet");
      logx::log(it->second, held.string() + " is kept as it was in " +
                                kept.path.filename().string() + " before it is written again");
    }
    w.tags.erase(it);
  }
  return {};
}

// "<subject> is kept as it was in X", or how else it was kept, or why it could not be. The notice
// names the folder once, in the file's path; what is kept stays in that folder.
std::string kept_sentence(std::string_view subject, const KeptAside& kept) {
  switch (kept.how) {
    case KeptAside::How::Copied:
      return std::string(subject) + " is kept as it was in " + kept.path.filename().string();
    case KeptAside::How::Moved:
      return std::string(subject) + " was renamed " + kept.path.filename().string() +
             " and kept as it was";
    case KeptAside::How::Failed:
      return std::string(subject) + " could not be kept aside (" + kept.why +
             "), so it stays as it is and is read again at the next start";
  }
  return {};
}

}  // namespace

std::string symbolic_link_refused(const std::filesystem::path& path) {
  return path.string() +
         " is a symbolic link; Grovekeep opens its files only inside its own folder";
}

std::filesystem::path copy_path_of(const std::filesystem::path& file) {
  std::filesystem::path copy = file;
  copy += ".bak";
  return copy;
}

Status write_stored_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  if (auto kept = keep_what_waits(path); !kept) return kept;
  if (auto written = write_file_atomic(path, bytes, mode); !written) return written;
  // Only once the file is in place: until then the copy still holds the state before it.
  if (auto copied = write_file_atomic(copy_path_of(path), bytes, mode); !copied)
    logx::log("files", path.string() + " is written, but not its copy: " + copied.error().text);
  return {};
}

Result<StoredRead> read_stored_file(const StoredFile& file, const StoredDecoder& decode,
                                    StartupNotices* notices) {
  auto main = read_bytes(file.path);
  if (!main) return fail(std::move(main.error()));
  const std::filesystem::path copy_path = copy_path_of(file.path);
  const bool missing = main->found == Found::Missing;
  std::optional<FileBytes> copy;
  if (missing) {
    // A copy without its file is what a start leaves that set a damaged file aside and could not
    // write it again (a full disk): the copy is all there is, and the next write would replace it.
    auto lone = read_bytes(copy_path);
    if (!lone) return fail(std::move(lone.error()));
    if (lone->found == Found::Missing) return StoredRead{};
    copy = std::move(*lone);
  }
  const Decoded first = missing ? Decoded{} : decode_file(*main, decode);
  if (first.usable && first.left_out.empty()) return StoredRead{.source = StoredSource::File};

  const std::string name = file.path.filename().string();
  StoredRead read;
  StartupNotice notice{.id = name};
  // What cannot be kept aside now waits for the first write that would replace it.
  auto keep = [&](const std::filesystem::path& path, const FileBytes& found) {
    KeptAside kept = keep_aside(file, path, found);
    if (!kept.kept()) wait_to_keep(file, path);
    return kept;
  };
  if (first.usable) {
    const KeptAside kept = keep(file.path, *main);
    read = {.source = StoredSource::File, .rewrite = kept.kept()};
    notice.title = "Part of " + name + " could not be read";
    notice.text = file.path.string() + ": " + left_out_sentence(first.left_out, "") + " " +
                  kept_sentence("The file", kept) + "; everything else in it was loaded.";
  } else {
    // The file is gone, or damaged and kept aside: what it held comes from its copy, if any. The
    // file and its copy are written again only once all that is damaged of them is kept.
    bool rewrite = true;
    std::string_view either = "";
    if (missing) {
      notice.title = name + " was missing";
      notice.text = file.path.string() + " was not found";
    } else {
      // Read before anything is kept: a copy that cannot be read fails the start, changing
      // nothing.
      auto beside = read_bytes(copy_path);
      if (!beside) return fail(std::move(beside.error()));
      copy = std::move(*beside);
      const KeptAside kept = keep(file.path, *main);
      rewrite = kept.kept();
      either = " either";
      notice.title = name + " was damaged";
      notice.text = file.path.string() + " could not be read (" + first.why + "). " +
                    kept_sentence("It", kept);
    }
    const std::string copy_name = copy_path.filename().string();
    const std::string empty_start = "Grovekeep starts with no " + std::string(file.holds) + ".";
    if (copy->found == Found::Missing) {
      read = {.rewrite = rewrite};
      notice.text += ". There is no copy of it, so " + empty_start;
    } else if (const Decoded second = decode_file(*copy, decode); second.usable) {
      notice.text += "; its copy, " + copy_name + ", was loaded in its place.";
      if (!second.left_out.empty()) {
        const KeptAside copy_kept = keep(copy_path, *copy);
        rewrite = rewrite && copy_kept.kept();
        notice.text += " " + left_out_sentence(second.left_out, " of the copy") + " " +
                       kept_sentence("The copy", copy_kept) + ".";
      }
      read = {.source = StoredSource::Copy, .rewrite = rewrite};
    } else {
      const KeptAside copy_kept = keep(copy_path, *copy);
      read = {.rewrite = rewrite && copy_kept.kept()};
      notice.text += ". Its copy, " + copy_name + ", could not be read" + std::string(either) +
                     " (" + second.why + "); " + kept_sentence("it", copy_kept) + ". So " +
                     empty_start;
    }
  }
  logx::log(file.tag, notice.title + ": " + notice.text);
  if (notices) notices->add(std::move(notice));
  return read;
}

}  // namespace support
