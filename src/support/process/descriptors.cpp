/*
 * Wraps raw descriptor calls: make_pipe passes both ends through lift_fd and cleans up with
 * close_fd, while write_no_sigpipe changes only the calling thread's signal mask and restores it.
 */
#include "support/process/descriptors.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace support::detail {

void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

int lift_fd(int fd) {
  if (fd < 0 || fd > 2) return fd;
  // Takes the lowest free number from 3 up, so descriptor 1 becomes 3 or higher.
  int lifted = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int saved = errno;
  ::close(fd);
  errno = saved;
  return lifted;
}

bool make_pipe(PipeFds& fds) {
  int raw[2];
  if (::pipe2(raw, O_CLOEXEC) != 0) return false;
  fds.read = lift_fd(raw[0]);
  fds.write = lift_fd(raw[1]);
  // lift_fd closes its original even when it fails, so a failed end is -1 and close_fd skips it.
  if (fds.read < 0 || fds.write < 0) {
    close_fd(fds.read);
    close_fd(fds.write);
    return false;
  }
  return true;
}

// The signal is blocked for this thread and a SIGPIPE the write raised is consumed before
// unblocking.
ssize_t write_no_sigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipe_set, old_set, pending;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  sigpending(&pending);
  // A SIGPIPE pending before the write was not raised by it and must stay pending.
  bool was_pending = sigismember(&pending, SIGPIPE);
  ssize_t written;
  do {
    written = ::write(fd, data, size);
  } while (written < 0 && errno == EINTR);
  int saved = errno;
  if (written < 0 && saved == EPIPE && !was_pending) {
    timespec zero{};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  errno = saved;
  return written;
}

}  // namespace support::detail
