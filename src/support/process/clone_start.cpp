#include "support/process/clone_start.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <memory>

#include "support/process/status_pipe.h"

namespace support::detail {
namespace {

int child_main(void* arg) {
  const ChildSetup& setup = *static_cast<const ChildSetup*>(arg);
  auto die = [&](int error) { report_start_failure(setup.status_fd, error); };
  // Handlers are the parent's copies until reset; every signal stays blocked until then, so none
  // runs a parent's handler in the memory the child shares with it.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &default_action, nullptr);
  if (setup.death_signal != 0) {
    if (::prctl(PR_SET_PDEATHSIG, setup.death_signal) != 0) die(errno);
    if (::getppid() != setup.parent) ::_exit(127);  // the parent is already gone
  }
  if (setup.own_process_group && ::setpgid(0, 0) != 0) die(errno);
  sigset_t empty;
  sigemptyset(&empty);
  ::sigprocmask(SIG_SETMASK, &empty, nullptr);
  for (int i = 0; i < 3; ++i) {
    if (setup.fds[i] >= 0 && ::dup2(setup.fds[i], i) < 0) die(errno);
  }
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  if (setup.keep_status_fd && ::fcntl(setup.status_fd, F_SETFD, 0) != 0) die(errno);
  if (setup.cwd != nullptr && ::chdir(setup.cwd) != 0) die(errno);
  ::execve(setup.exec_path, setup.argv, setup.envp);
  die(errno);
  return 127;
}

}  // namespace

pid_t start_child(const ChildSetup& setup) {
  constexpr size_t kStackBytes = 64 * 1024;
  auto stack = std::make_unique<std::byte[]>(kStackBytes);
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  // The stack grows down on every platform this runs on.
  pid_t pid = ::clone(child_main, stack.get() + kStackBytes, CLONE_VM | CLONE_VFORK | SIGCHLD,
                      const_cast<ChildSetup*>(&setup));
  int error = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return pid < 0 ? -error : pid;
}

}  // namespace support::detail
