/*
 * Takes an exclusive lock on a file in the app data folder and hands it over as an object that
 * owns the descriptor. Every failure comes back as a LockError, with no descriptor left open.
 */
#include "shell/instance_lock.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/own_file.h"

namespace shell {

std::expected<std::unique_ptr<InstanceLock>, LockError> InstanceLock::acquire(
    const std::filesystem::path& dir) {
  const auto path = dir / "grovekeep.lock";
  // A dangling link planted there would have the lock made wherever it points.
  const int fd = support::open_own_file(path, O_RDWR | O_CREAT, 0600);
  if (fd < 0 && errno == ELOOP)
    return std::unexpected(LockError{.text = support::planted_link_text(path)});
  if (fd < 0)
    return std::unexpected(LockError{.text = fmt::format("cannot open the lock file {}: {}",
                                                         path.string(), std::strerror(errno))});
  // LOCK_NB makes a second start fail at once instead of waiting for the first to end.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, since close() may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK)
      return std::unexpected(LockError{
          .kind = LockError::Kind::Held,
          .text = fmt::format("Grovekeep is already running (app data folder {})", dir.string())});
    return std::unexpected(
        LockError{.text = fmt::format("cannot lock {}: {}", path.string(), std::strerror(error))});
  }
  return std::unique_ptr<InstanceLock>(new InstanceLock(fd));
}

// Closing releases the lock; the file stays, so its presence alone does not mean an instance runs.
InstanceLock::~InstanceLock() { ::close(m_fd); }

}  // namespace shell
