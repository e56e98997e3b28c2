// The start of a child on a stack of its own, sharing the core's memory until it execs.
//
// Unlike fork, nothing of the core's memory is copied or write-protected, so the core's other
// threads (the bridge, a streaming turn) never stall behind a start, however large the process
// has grown. The price: between the clone and the exec the child may only read what the core
// prepared for it and make system calls.
#pragma once

#include <sys/types.h>

namespace support::detail {

// Everything the child does between its start and exec, prepared by the core.
struct ChildSetup {
  const char* exec_path = nullptr;
  char** argv = nullptr;
  char** envp = nullptr;
  const char* cwd = nullptr;  // none: the core's
  int fds[3] = {-1, -1, -1};  // for stdin, stdout, stderr; -1 leaves the core's
  int status_fd = -1;         // the status pipe's writing end (status_pipe.h)
  pid_t parent = 0;
  int death_signal = 0;  // 0: none
  bool own_process_group = false;
  bool keep_status_fd = false;  // the exec'd program (a keeper) reports through it itself
};

// The pid, or minus the errno of the clone. The calling thread waits until the child has exec'd
// or exited.
pid_t start_child(const ChildSetup& setup);

}  // namespace support::detail
