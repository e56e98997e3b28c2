#include "support/process/keeper.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "support/process/proc_stat.h"
#include "support/process/status_pipe.h"

extern char** environ;

namespace support::detail {

// Defined beside the keeper's entry point below on purpose: a static library brings an object
// file into a program only for a symbol the program uses, so every program that can start a
// keeper (it calls this) carries the entry point that makes it one. Elsewhere, the program
// started again would run its own main() instead.
std::vector<std::string> keeper_arguments(const std::string& program_path,
                                          const std::vector<std::string>& child_argv,
                                          int status_fd) {
  std::vector<std::string> args{"grovekeep-keeper", kKeeperFlag, std::to_string(status_fd),
                                program_path};
  args.insert(args.end(), child_argv.begin(), child_argv.end());
  return args;
}

namespace {

int g_wake_write = -1;  // the keeper's self-pipe, written by the SIGTERM handler

void on_end_request(int) {
  int saved = errno;
  char byte = 1;
  (void)!::write(g_wake_write, &byte, 1);
  errno = saved;
}

// SIGKILL to every live child of the keeper; true when there was one.
bool kill_children() {
  const pid_t self = ::getpid();
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return false;
  bool any = false;
  while (dirent* entry = ::readdir(proc)) {
    const char* name = entry->d_name;
    if (name[0] < '0' || name[0] > '9') continue;
    const auto pid = static_cast<pid_t>(std::atoi(name));
    const auto stat = process_stat(pid);
    if (!stat || stat->parent != self) continue;
    ::kill(pid, SIGKILL);
    any = true;
  }
  ::closedir(proc);
  return any;
}

struct Keeper {
  pid_t child = -1;
  bool child_done = false;
  int child_status = 0;

  // Reaps whatever has ended, noting the child's status.
  // Returns false once the keeper has no child left at all.
  bool reap() {
    while (true) {
      int status = 0;
      pid_t got = ::waitpid(-1, &status, WNOHANG);
      if (got > 0) {
        if (got == child) {
          child_done = true;
          child_status = status;
        }
        continue;
      }
      if (got == 0) return true;
      if (errno == EINTR) continue;
      return false;  // ECHILD
    }
  }

  // Kills the child and, as they are adopted, every process below it, until none is left. A
  // killed process's children come to the keeper as it dies, so rounds go on until a round
  // finds no child at all.
  void end_all() {
    if (!child_done) ::kill(child, SIGKILL);
    const timespec pause{.tv_sec = 0, .tv_nsec = 2'000'000};
    while (true) {
      kill_children();
      if (!reap()) return;
      ::nanosleep(&pause, nullptr);
    }
  }

  [[noreturn]] void exit_as_child() {
    if (WIFEXITED(child_status)) ::_exit(WEXITSTATUS(child_status));
    const int sig = WIFSIGNALED(child_status) ? WTERMSIG(child_status) : SIGKILL;
    // The same end as the child's, without a core file of the keeper.
    rlimit no_core{.rlim_cur = 0, .rlim_max = 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    ::sigaction(sig, &default_action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::kill(::getpid(), sig);
    ::_exit(128 + sig);
  }
};

[[noreturn]] void run_keeper(int argc, char** argv) {
  const int status_fd = std::atoi(argv[2]);
  const char* program = argv[3];
  char** child_argv = argv + 4;
  (void)argc;

  auto die = [&](int error) { report_start_failure(status_fd, error); };
  ::prctl(PR_SET_NAME, "gk-keeper");
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) die(errno);
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) die(errno);
  g_wake_write = wake[1];
  struct sigaction end_action {};
  end_action.sa_handler = on_end_request;
  ::sigaction(SIGTERM, &end_action, nullptr);
  ::sigaction(SIGHUP, &end_action, nullptr);
  ::sigaction(SIGINT, &end_action, nullptr);
  ::fcntl(status_fd, F_SETFD, FD_CLOEXEC);

  const pid_t keeper = ::getpid();
  Keeper k;
  k.child = ::fork();
  if (k.child < 0) die(errno);
  if (k.child == 0) {
    // Only async-signal-safe calls from here to exec: a library may have started threads.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &default_action, nullptr);
    sigset_t empty;
    sigemptyset(&empty);
    ::sigprocmask(SIG_SETMASK, &empty, nullptr);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) die(errno);
    if (::getppid() != keeper) ::_exit(127);
    ::execve(program, child_argv, environ);
    die(errno);
  }

  // The keeper holds nothing of the child's: not its streams (their end must be the child's
  // end), not the status pipe, not its working folder.
  ::close(status_fd);
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd >= 0) {
    for (int fd = 0; fd < 3; ++fd) ::dup2(null_fd, fd);
    ::close(null_fd);
  }
  (void)!::chdir("/");

  int child_fd = static_cast<int>(::syscall(SYS_pidfd_open, k.child, 0));
  while (true) {
    pollfd fds[2] = {{.fd = wake[0], .events = POLLIN, .revents = 0},
                     {.fd = child_fd, .events = POLLIN, .revents = 0}};
    // Adopted processes that end are reaped on the next round; without a pidfd the child's end
    // is found the same way.
    int ready = ::poll(fds, child_fd >= 0 ? 2 : 1, child_fd >= 0 ? 1000 : 50);
    bool asked = ready > 0 && (fds[0].revents & POLLIN) != 0;
    k.reap();
    if (asked || k.child_done) break;
  }
  k.end_all();
  k.exit_as_child();
}

// Runs before main() and before this program's own static objects are built: a keeper never
// becomes the program it was started from.
__attribute__((constructor(101))) void keeper_entry(int argc, char** argv, char**) {
  if (argc >= 5 && std::strcmp(argv[1], kKeeperFlag) == 0) run_keeper(argc, argv);
}

}  // namespace
}  // namespace support::detail
