#include "support/process/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "support/process/clone_start.h"
#include "support/process/descriptors.h"
#include "support/process/environment.h"
#include "support/process/keeper.h"
#include "support/process/nul_check.h"
#include "support/process/orphans.h"
#include "support/process/os_error.h"
#include "support/process/program_search.h"
#include "support/process/status_pipe.h"

namespace support::detail {
namespace {

// execve's form of a list of texts; points into `texts`, which must outlive it.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

std::variant<Spawned, FailedToStart> spawn_child(const SpawnOptions& options, bool stdin_piped) {
  auto failure = [](int error) {
    return FailedToStart{.error_code = error, .error = os_error_text(error)};
  };
  if (auto cut = cut_by_nul(options)) return FailedToStart{.error_code = EINVAL, .error = *cut};

  // A path is handed to execve as it is, so its failure is the system's own (EACCES, ENOEXEC).
  std::string program_path = options.program;
  if (options.program.find('/') == std::string::npos) {
    auto found = find_in(options.program, child_path_value(options));
    if (!found) return failure(ENOENT);
    program_path = found->string();
  }

  // Everything the child needs is prepared here: once started it may only make system calls.
  std::vector<std::string> argv_strings;
  argv_strings.push_back(options.program);
  argv_strings.insert(argv_strings.end(), options.args.begin(), options.args.end());
  std::vector<std::string> env_strings = child_environment(options);
  std::vector<char*> envp = c_strings(env_strings);
  std::string cwd = options.cwd ? options.cwd->string() : std::string();

  PipeFds in_pipe, out_pipe, err_pipe, status_pipe;
  int null_fd = -1;
  auto cleanup = [&] {
    for (PipeFds* p : {&in_pipe, &out_pipe, &err_pipe, &status_pipe}) {
      close_fd(p->read);
      close_fd(p->write);
    }
    close_fd(null_fd);
  };
  Stdio modes[3] = {stdin_piped ? Stdio::Pipe : options.stdin_mode, options.stdout_mode,
                    options.stderr_mode};
  bool ok = make_pipe(status_pipe);
  if (ok && modes[0] == Stdio::Pipe) ok = make_pipe(in_pipe);
  if (ok && modes[1] == Stdio::Pipe) ok = make_pipe(out_pipe);
  if (ok && modes[2] == Stdio::Pipe) ok = make_pipe(err_pipe);
  if (ok && std::find(std::begin(modes), std::end(modes), Stdio::Null) != std::end(modes)) {
    null_fd = lift_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    ok = null_fd >= 0;
  }
  if (!ok) {
    int error = errno;
    cleanup();
    return failure(error);
  }
  // Under a keeper the core starts this executable again, which then starts the program.
  const char* exec_path = program_path.c_str();
  if (options.end_descendants) {
    argv_strings = keeper_arguments(program_path, argv_strings, status_pipe.write);
    exec_path = "/proc/self/exe";
  }
  std::vector<char*> argv = c_strings(argv_strings);
  // A keeper must outlive a request to end so that it can end what the program left; it asks
  // the program to go with SIGKILL itself.
  const int death_signal = options.end_descendants ? SIGTERM : SIGKILL;
  int child_fds[3] = {in_pipe.read, out_pipe.write, err_pipe.write};
  for (int i = 0; i < 3; ++i) {
    if (modes[i] == Stdio::Null) child_fds[i] = null_fd;
    if (modes[i] == Stdio::Inherit) child_fds[i] = -1;
  }

  ChildSetup setup{.exec_path = exec_path,
                   .argv = argv.data(),
                   .envp = envp.data(),
                   .cwd = cwd.empty() ? nullptr : cwd.c_str(),
                   .fds = {child_fds[0], child_fds[1], child_fds[2]},
                   .status_fd = status_pipe.write,
                   .parent = ::getpid(),
                   .death_signal = options.die_with_parent ? death_signal : 0,
                   .own_process_group = options.own_process_group,
                   .keep_status_fd = options.end_descendants};
  pid_t pid;
  {
    auto noting = hold_start();
    pid = start_child(setup);
    if (pid > 0) note_started(pid);
  }
  if (pid < 0) {
    int error = -pid;
    cleanup();
    return failure(error);
  }

  // The parent sets the group too, so a kill right after spawn cannot miss it.
  if (options.own_process_group) ::setpgid(pid, pid);
  close_fd(status_pipe.write);
  close_fd(in_pipe.read);
  close_fd(out_pipe.write);
  close_fd(err_pipe.write);
  close_fd(null_fd);

  if (std::optional<int> child_error = read_start_failure(status_pipe.read)) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    note_reaped(pid);
    cleanup();
    return failure(*child_error);
  }
  return Spawned{.pid = pid, .in = in_pipe.write, .out = out_pipe.read, .err = err_pipe.read};
}

int open_pidfd(pid_t pid) {
  // Through syscall(): the C library's header of this release lacks C linkage.
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  return fd < 0 ? -1 : lift_fd(fd);
}

void wait_exited_no_reap(pid_t pid, int pidfd) {
  if (pidfd >= 0) {
    pollfd p{.fd = pidfd, .events = POLLIN, .revents = 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    return;
  }
  siginfo_t info;
  while (::waitid(P_PID, pid, &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
}

bool has_exited_no_reap(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) < 0) return errno == ECHILD;
  return info.si_pid == pid;
}

ExitStatus decode_status(int status) {
  if (WIFSIGNALED(status)) return Signaled{.signal = WTERMSIG(status)};
  return Exited{.code = WEXITSTATUS(status)};
}

}  // namespace support::detail
