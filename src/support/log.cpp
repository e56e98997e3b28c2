#include "support/log.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace logx {
namespace {

struct LogState {
  int fd = -1;
  std::filesystem::path path;
};

struct Log {
  std::mutex mutex;
  std::optional<LogState> state;  // guarded by mutex; never emptied once set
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
  if (l.state) write_all(l.state->fd, line);
}

void init(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    // The system's text with its number, as every other error of the core names it.
    const int error = errno;
    const std::string line = fmt::format("logx: could not open {}: {} (os error {})\n",
                                         file.string(), std::strerror(error), error);
    write_all(STDERR_FILENO, line);
    return;
  }
  // A file left by an older run keeps its bits on truncation; the log holds
  // user data, so it is private whatever it was.
  ::fchmod(fd, 0600);
  {
    Log& l = the_log();
    std::lock_guard lock(l.mutex);
    if (l.state) ::close(l.state->fd);
    l.state = LogState{.fd = fd, .path = file};
  }
  log("logx", fmt::format("log initialized at {}", file.string()));
}

std::optional<std::filesystem::path> path() {
  Log& l = the_log();
  std::lock_guard lock(l.mutex);
  if (!l.state) return std::nullopt;
  return l.state->path;
}

}  // namespace logx
