#include "support/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "support/clock.h"

namespace support {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

std::string failure(const std::filesystem::path& path, int err) {
  return "failed to write " + path.string() + ": " + errno_text(err);
}

// Returns 0 or the errno of the failed write.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

std::filesystem::path temp_path_for(const std::filesystem::path& path) {
  static std::atomic<uint64_t> counter{0};
  std::filesystem::path temp = path;
  temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  return temp;
}

}  // namespace

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  const std::filesystem::path temp = temp_path_for(path);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return fail(failure(path, errno));

  auto abandon = [&](int err) -> Status {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return fail(failure(path, err));
  };
  // open() applies the umask; the caller's mode is the contract.
  if (::fchmod(fd, mode) != 0) return abandon(errno);
  if (int err = write_all(fd, bytes); err != 0) return abandon(err);
  if (::fsync(fd) != 0) return abandon(errno);
  if (::close(fd) != 0) {
    fd = -1;
    return abandon(errno);
  }
  fd = -1;
  if (::rename(temp.c_str(), path.c_str()) != 0) return abandon(errno);

  // The rename is durable only once the folder entry is on disk.
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return fail(failure(path, errno));
  int rc = ::fsync(dir_fd);
  int err = errno;
  ::close(dir_fd);
  if (rc != 0) return fail(failure(path, err));
  return {};
}

std::optional<std::filesystem::path> move_aside_bad(const std::filesystem::path& path) {
  std::filesystem::path target = path;
  target += ".bad-" + std::to_string(now_ms());
  std::error_code ec;
  std::filesystem::rename(path, target, ec);
  if (ec) return std::nullopt;
  return target;
}

}  // namespace support
