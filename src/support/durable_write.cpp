/*
 * Writes and flushes through raw POSIX descriptors; the one passed in stays open, whatever the
 * outcome.
 */
#include "support/durable_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace support {

int write_durably(int fd, std::string_view bytes, mode_t mode) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write may be short: if 4 of 10 bytes were taken, the next round offers the other 6.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  // Before the fsync, so that the flush covers the mode too.
  if (::fchmod(fd, mode) != 0) return errno;
  if (::fsync(fd) != 0) return errno;
  return 0;
}

int sync_folder(const std::filesystem::path& folder) {
  const std::filesystem::path dir = folder.empty() ? std::filesystem::path(".") : folder;
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  // errno is read before close, which may overwrite it.
  const int err = ::fsync(fd) != 0 ? errno : 0;
  ::close(fd);
  return err;
}

}  // namespace support
