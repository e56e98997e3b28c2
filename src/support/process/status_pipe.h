// The status pipe: how a start that fails between the clone and the exec (a missing program, a
// working folder that is gone, ...) reaches the core as the system's error rather than as a fake
// exit status. The child holds the writing end, close-on-exec, so a successful exec closes it
// and the core reads end of stream; a failed step writes its errno first. A keeper keeps the
// end open across its own exec and reports the exec of the program the same way.
#pragma once

#include <unistd.h>

#include <optional>

namespace support::detail {

// For the child between clone and exec (and the keeper before its program's exec): only a
// system call, so it is safe where only those are.
[[noreturn]] inline void report_start_failure(int status_fd, int error) {
  (void)!::write(status_fd, &error, sizeof error);
  ::_exit(127);
}

// For the core, after it closed its copy of the writing end: blocks until the child has exec'd
// (none) or reported the errno of the step that failed. Closes `read_fd`.
std::optional<int> read_start_failure(int& read_fd);

}  // namespace support::detail
