// The start of a child and the waits on it that leave it unreaped, shared by Child and run().
//
// A child stays unreaped until its owner reaps it, so its pid (and its group id) stays reserved
// and a signal sent by number never reaches a process that got the number afterwards.
#pragma once

#include <sys/types.h>

#include <variant>

#include "support/process/process.h"

namespace support::detail {

// The core's ends of a started child's pipes; -1 for a stream that is not piped.
struct Spawned {
  pid_t pid = -1;
  int in = -1;
  int out = -1;
  int err = -1;
};

// Starts the child (its input piped when `stdin_piped`, whatever the options say). On failure
// nothing is left behind: no descriptor, no zombie.
std::variant<Spawned, FailedToStart> spawn_child(const SpawnOptions& options, bool stdin_piped);

// A pidfd for the child, lifted above the standard streams; -1 when the kernel has none.
int open_pidfd(pid_t pid);
// Blocks until the child has ended, without reaping it.
void wait_exited_no_reap(pid_t pid, int pidfd);
// True once the child has ended, without reaping it.
bool has_exited_no_reap(pid_t pid);

ExitStatus decode_status(int status);

}  // namespace support::detail
