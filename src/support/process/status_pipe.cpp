/*
 * Reads one int from the status pipe, retrying when a signal interrupts the read, and closes the
 * descriptor whatever came.
 */
#include "support/process/status_pipe.h"

#include <cerrno>

#include "support/process/descriptors.h"

namespace support::detail {

std::optional<int> read_start_failure(int& read_fd) {
  int child_error = 0;
  ssize_t got;
  do {
    got = ::read(read_fd, &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  close_fd(read_fd);
  // End of stream reads 0 bytes, so it gives none.
  if (got == static_cast<ssize_t>(sizeof child_error)) return child_error;
  return std::nullopt;
}

}  // namespace support::detail
