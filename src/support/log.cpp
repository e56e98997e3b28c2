#include "support/log.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "support/own_file.h"

namespace logx {
namespace {

struct LogState {
  int fd = -1;
  std::filesystem::path path;
};

// What is logged before the file opens (the instance socket that could not be made, say) is kept
// for it, up to this much; a core that never opens it keeps no more.
constexpr size_t kEarlyLimit = 64 * 1024;

struct Log {
  std::mutex mutex;
  std::optional<LogState> state;  // guarded by mutex; never emptied once set
  std::string early;              // guarded by mutex; the lines before the file opened
  size_t early_dropped = 0;       // guarded by mutex; lines past kEarlyLimit
};

Log& the_log() {
  static Log log;
  return log;
}

// Writes all of `data`, resuming after partial writes and signals; gives up
// silently on any other error or on a write that accepts nothing.
void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

std::string format_line(std::chrono::system_clock::time_point now, std::string_view tag,
                        std::string_view message) {
  using namespace std::chrono;
  auto since = now.time_since_epoch();
  if (since < nanoseconds::zero()) since = nanoseconds::zero();
  const auto secs = duration_cast<seconds>(since).count();
  const auto nanos = duration_cast<nanoseconds>(since).count() % 1'000'000'000;
  return fmt::format("{:02}:{:02}:{:02}.{:03} [{}] {}\n", (secs / 3600) % 24, (secs / 60) % 60,
                     secs % 60, nanos / 1'000'000, tag, message);
}

void log(std::string_view tag, std::string_view message) {
  const std::string line = format_line(std::chrono::system_clock::now(), tag, message);
  write_all(STDERR_FILENO, line);
  Log& l = the_log();
  std::lock_guard lock(l.mutex);
  if (l.state) {
    write_all(l.state->fd, line);
  } else if (l.early.size() + line.size() <= kEarlyLimit) {
    l.early += line;
  } else {
    ++l.early_dropped;
  }
}

void to_file(std::string_view tag, std::string_view message) {
  const std::string line = format_line(std::chrono::system_clock::now(), tag, message);
  Log& l = the_log();
  std::lock_guard lock(l.mutex);
  if (l.state) write_all(l.state->fd, line);
}

namespace {

// Keeps the last run's log as "<file>.1" (one file, replaced each start), private as the log is;
// a link at the log's name is no log of ours and is not kept. Fails with the system's error.
int keep_previous(const std::filesystem::path& file) {
  const int old = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (old < 0) return errno == ENOENT || errno == ELOOP ? 0 : errno;
  struct stat st {};
  int error = 0;
  if (::fstat(old, &st) == 0 && S_ISREG(st.st_mode)) {
    std::filesystem::path kept = file;
    kept += ".1";
    // rename replaces whatever stands at the kept name, a link too, and follows none.
    if (::fchmod(old, 0600) != 0 || ::rename(file.c_str(), kept.c_str()) != 0) error = errno;
  }
  ::close(old);
  return error;
}

}  // namespace

void init(const std::filesystem::path& file) {
  const int not_kept = keep_previous(file);
  int fd = support::open_own_file(file, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) {
    // The system's text with its number, as every other error of the core names it.
    const int error = errno;
    const std::string line =
        error == ELOOP ? fmt::format("logx: could not open {}\n", support::planted_link_text(file))
                       : fmt::format("logx: could not open {}: {} (os error {})\n", file.string(),
                                     std::strerror(error), error);
    write_all(STDERR_FILENO, line);
    return;
  }
  // A file left by an older run keeps its bits on truncation; the log holds
  // user data, so it is private whatever it was.
  ::fchmod(fd, 0600);
  size_t dropped = 0;
  {
    Log& l = the_log();
    std::lock_guard lock(l.mutex);
    if (l.state) ::close(l.state->fd);
    l.state = LogState{.fd = fd, .path = file};
    write_all(fd, l.early);
    l.early = std::string();
    dropped = std::exchange(l.early_dropped, 0);
  }
  if (dropped > 0)
    log("logx",
        fmt::format("{} more lines came before the log opened; only standard error has them",
                    dropped));
  log("logx", fmt::format("log initialized at {}", file.string()));
  if (not_kept != 0)
    log("logx", fmt::format("the previous log could not be kept as {}.1: {} (os error {})",
                            file.string(), std::strerror(not_kept), not_kept));
}

std::optional<std::filesystem::path> path() {
  Log& l = the_log();
  std::lock_guard lock(l.mutex);
  if (!l.state) return std::nullopt;
  return l.state->path;
}

}  // namespace logx
