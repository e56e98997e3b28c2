#include "support/stored_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "support/atomic_file.h"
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
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return FileBytes{};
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

// "<subject> was renamed X and kept as it was", or why it could not be. The notice names the
// folder once, in the file's path; what was renamed stays in that folder.
std::string kept_sentence(std::string_view subject, const Result<std::filesystem::path>& kept) {
  if (kept)
    return std::string(subject) + " was renamed " + kept->filename().string() +
           " and kept as it was";
  return std::string(subject) + " could not be renamed (" + kept.error().text +
         ") and stays as it is";
}

}  // namespace

std::filesystem::path copy_path_of(const std::filesystem::path& file) {
  std::filesystem::path copy = file;
  copy += ".bak";
  return copy;
}

Status write_stored_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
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
  if (first.usable) {
    const auto kept = move_aside_bad(file.path);
    read = {.source = StoredSource::File, .rewrite = kept.has_value()};
    notice.title = "Part of " + name + " could not be read";
    notice.text = file.path.string() + ": " + left_out_sentence(first.left_out, "") + " " +
                  kept_sentence("The file", kept) + "; everything else in it was loaded.";
  } else {
    // The file is gone, or damaged and moved aside: what it held comes from its copy, if any.
    bool rewrite = true;
    std::string_view either = "";
    if (missing) {
      notice.title = name + " was missing";
      notice.text = file.path.string() + " was not found";
    } else {
      // Read before anything is moved: a copy that cannot be read fails the start, changing
      // nothing.
      auto beside = read_bytes(copy_path);
      if (!beside) return fail(std::move(beside.error()));
      copy = std::move(*beside);
      const auto kept = move_aside_bad(file.path);
      rewrite = kept.has_value();
      either = " either";
      notice.title = name + " was damaged";
      notice.text = file.path.string() + " could not be read (" + first.why + "). " +
                    kept_sentence("It", kept);
    }
    const std::string copy_name = copy_path.filename().string();
    const std::string empty_start = "Grovekeep starts with no " + std::string(file.holds) + ".";
    if (copy->found == Found::Missing) {
      read = {};
      notice.text += ". There is no copy of it, so " + empty_start;
    } else if (const Decoded second = decode_file(*copy, decode); second.usable) {
      read = {.source = StoredSource::Copy, .rewrite = rewrite};
      notice.text += "; its copy, " + copy_name + ", was loaded in its place.";
      if (!second.left_out.empty()) {
        const auto copy_kept = move_aside_bad(copy_path);
        notice.text += " " + left_out_sentence(second.left_out, " of the copy") + " " +
                       kept_sentence("The copy", copy_kept) + ".";
      }
    } else {
      read = {};
      const auto copy_kept = move_aside_bad(copy_path);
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
