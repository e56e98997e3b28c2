#include "support/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>

#include "support/durable_write.h"
#include "support/log.h"

namespace support {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

std::string failure(const std::filesystem::path& path, int err) {
  return "failed to write " + path.string() + ": " + errno_text(err);
}

// The name form of the temp files. The writer names its files with temp_name and the clean-up
// accepts only what temp_name gives back, so the two cannot drift apart.
constexpr std::string_view kTempMark = ".tmp-";

struct TempName {
  std::string target;  // the file name the temp file replaces
  pid_t pid = 0;
  uint64_t counter = 0;
};

std::string temp_name(const TempName& name) {
  return name.target + std::string(kTempMark) + std::to_string(name.pid) + "-" +
         std::to_string(name.counter);
}

// The parts of `file_name` when temp_name makes exactly that name from them: no sign, no leading
// zero, no pid 0.
std::optional<TempName> parse_temp_name(std::string_view file_name) {
  const size_t dash = file_name.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const size_t mark = file_name.substr(0, dash).rfind(kTempMark);
  if (mark == std::string_view::npos || mark == 0) return std::nullopt;
  auto number = [](std::string_view digits, auto& value) {
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return ec == std::errc() && end == digits.data() + digits.size();
  };
  TempName name{.target = std::string(file_name.substr(0, mark))};
  if (!number(file_name.substr(mark + kTempMark.size(), dash - mark - kTempMark.size()),
              name.pid) ||
      !number(file_name.substr(dash + 1), name.counter) || name.pid <= 0)
    return std::nullopt;
  if (temp_name(name) != file_name) return std::nullopt;
  return name;
}

std::filesystem::path temp_path_for(const std::filesystem::path& path) {
  static std::atomic<uint64_t> counter{0};
  return path.parent_path() / temp_name(TempName{.target = path.filename().string(),
                                                 .pid = ::getpid(),
                                                 .counter = counter.fetch_add(1)});
}

// A process we may not signal still exists.
bool runs(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  const std::filesystem::path temp = temp_path_for(path);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return fail(failure(path, errno));

  auto abandon = [&](int err) -> Status {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return fail(failure(path, err));
  };
  // open() applies the umask; the caller's mode is the contract.
  if (int err = write_durably(fd, bytes, mode); err != 0) return abandon(err);
  if (::close(fd) != 0) {
    fd = -1;
    return abandon(errno);
  }
  fd = -1;
  if (::rename(temp.c_str(), path.c_str()) != 0) return abandon(errno);

  // The rename is durable only once the folder entry is on disk. It has taken effect all the
  // same: a failure here must not be answered as a write that did not happen (a caller would
  // then report the old state while the new file is what the next start reads).
  if (int err = sync_folder(path.parent_path()); err != 0)
    logx::log("files", path.string() + " is written, but its folder could not be flushed (" +
                           errno_text(err) + "): the change may not survive a power cut");
  return {};
}

void remove_abandoned_temp_files(const std::filesystem::path& folder) {
  remove_files_of_ended_writers(folder, [](std::string_view file_name) -> std::optional<pid_t> {
    const std::optional<TempName> name = parse_temp_name(file_name);
    if (!name) return std::nullopt;
    return name->pid;
  });
}

void remove_files_of_ended_writers(
    const std::filesystem::path& folder,
    const std::function<std::optional<pid_t>(std::string_view file_name)>& writer_of) {
  const pid_t self = ::getpid();
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    // The name first: it costs no system call, and a folder such as /usr/bin holds thousands.
    const std::optional<pid_t> writer = writer_of(it->path().filename().string());
    if (!writer || (*writer != self && runs(*writer))) continue;
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() != std::filesystem::file_type::regular) continue;
    // unlink, not remove: should a folder have taken the name meanwhile, it stays.
    ::unlink(it->path().c_str());
  }
}

}  // namespace support
