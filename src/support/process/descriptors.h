// The raw descriptors of a child's streams, before they become a PipeReader or PipeWriter.
//
// Every descriptor the process service opens is close-on-exec and lies above the standard
// streams, so a child inherits only what it is handed as its streams.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace support::detail {

// Closes a descriptor that is open and marks it closed.
void close_fd(int& fd);

// Moves a descriptor above the standard streams so dup2() in the child never overwrites one
// source with another; the descriptor itself when it already lies above them, -1 on failure.
int lift_fd(int fd);

struct PipeFds {
  int read = -1;
  int write = -1;
};

// A close-on-exec pipe, both ends lifted; false (errno set, nothing left open) on failure.
bool make_pipe(PipeFds& fds);

// write() that never lets SIGPIPE reach the process: a child that closed its input makes it fail
// with EPIPE instead.
ssize_t write_no_sigpipe(int fd, const char* data, std::size_t size);

}  // namespace support::detail
