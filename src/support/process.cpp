#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <tuple>
#include <utility>

#include "support/keeper.h"
#include "support/orphans.h"

extern char** environ;

namespace support {
namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kDescribeTail = 2000;  // bytes of error output quoted by describe()

std::string os_error_text(int error) {
  char buffer[256];
  const char* text = strerror_r(error, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(error) + ")";
}

void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// Moves a descriptor above the standard streams so dup2() in the child never overwrites one
// source with another.
int lift_fd(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int lifted = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int saved = errno;
  ::close(fd);
  errno = saved;
  return lifted;
}

struct PipeFds {
  int read = -1;
  int write = -1;
};

bool make_pipe(PipeFds& fds) {
  int raw[2];
  if (::pipe2(raw, O_CLOEXEC) != 0) return false;
  fds.read = lift_fd(raw[0]);
  fds.write = lift_fd(raw[1]);
  if (fds.read < 0 || fds.write < 0) {
    close_fd(fds.read);
    close_fd(fds.write);
    return false;
  }
  return true;
}

// Writes without letting SIGPIPE reach the process: the signal is blocked for this thread and a
// SIGPIPE the write raised is consumed before unblocking.
ssize_t write_no_sigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipe_set, old_set, pending;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  sigpending(&pending);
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

ExitStatus decode_status(int status) {
  if (WIFSIGNALED(status)) return Signaled{.signal = WTERMSIG(status)};
  return Exited{.code = WEXITSTATUS(status)};
}

std::optional<std::string> lookup_path_value(const SpawnOptions& options) {
  std::optional<std::string> value;
  if (!options.clear_env) {
    if (const char* env = std::getenv("PATH")) value = env;
  }
  for (const EnvChange& change : options.env) {
    if (change.name == "PATH") value = change.value;
  }
  return value;
}

bool is_executable_file(const std::filesystem::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> find_in(std::string_view name,
                                             const std::optional<std::string>& path_value) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    std::filesystem::path path(name);
    if (is_executable_file(path)) return path;
    return std::nullopt;
  }
  // The C library's default when PATH is unset.
  std::string_view dirs = path_value ? std::string_view(*path_value) : "/bin:/usr/bin";
  while (true) {
    std::size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    if (!dir.empty()) {
      std::filesystem::path candidate = std::filesystem::path(dir) / name;
      if (is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::vector<std::string> build_environment(const SpawnOptions& options) {
  std::vector<std::string> vars;
  if (!options.clear_env) {
    for (char** entry = environ; entry && *entry; ++entry) vars.emplace_back(*entry);
  }
  for (const EnvChange& change : options.env) {
    std::string prefix = change.name + "=";
    std::erase_if(vars, [&](const std::string& var) { return var.starts_with(prefix); });
    if (change.value) vars.push_back(prefix + *change.value);
  }
  return vars;
}

// The core's ends of a started child's pipes.
struct Spawned {
  pid_t pid = -1;
  int in = -1;
  int out = -1;
  int err = -1;
};

// What the child does between its start and exec, prepared by the parent: the child shares the
// parent's memory until it execs, so it only reads this and makes system calls.
struct ChildSetup {
  const char* exec_path = nullptr;
  char** argv = nullptr;
  char** envp = nullptr;
  const char* cwd = nullptr;  // none: the parent's
  int fds[3] = {-1, -1, -1};  // for stdin, stdout, stderr; -1 leaves the parent's
  int status_fd = -1;         // gets the errno of a failed step; closed by a successful exec
  pid_t parent = 0;
  int death_signal = 0;  // 0: none
  bool own_process_group = false;
  bool keep_status_fd = false;  // the exec'd program reports through it itself
};

int child_main(void* arg) {
  const ChildSetup& setup = *static_cast<const ChildSetup*>(arg);
  auto die = [&](int error) {
    (void)!::write(setup.status_fd, &error, sizeof error);
    ::_exit(127);
  };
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

// Starts the child on a stack of its own, sharing the parent's memory until it execs or exits
// (the calling thread waits until then); the pid, or minus the errno. Unlike fork, nothing of
// the parent's memory is copied or write-protected, so the parent's other threads (the bridge,
// a streaming turn) never stall behind a start, however large the process has grown.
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

// What of the options the system would cut at a NUL character, so that the child would get
// another argument, folder or variable than the one given; none when there is nothing.
std::optional<std::string> cut_by_nul(const SpawnOptions& options) {
  auto holds_nul = [](std::string_view text) { return text.find('\0') != std::string_view::npos; };
  if (holds_nul(options.program)) return "the program's name holds a NUL character";
  for (std::size_t i = 0; i < options.args.size(); ++i) {
    if (holds_nul(options.args[i])) {
      return "argument " + std::to_string(i + 1) + " holds a NUL character";
    }
  }
  if (options.cwd && holds_nul(options.cwd->native())) {
    return "the working folder holds a NUL character";
  }
  for (const EnvChange& change : options.env) {
    if (holds_nul(change.name) || (change.value && holds_nul(*change.value))) {
      return "the environment variable " + change.name.substr(0, change.name.find('\0')) +
             " holds a NUL character";
    }
  }
  return std::nullopt;
}

// Starts the child. On failure nothing is left behind (no descriptor, no zombie).
std::variant<Spawned, FailedToStart> spawn_child(const SpawnOptions& options, bool stdin_piped) {
  auto failure = [](int error) {
    return FailedToStart{.error_code = error, .error = os_error_text(error)};
  };
  if (auto cut = cut_by_nul(options)) return FailedToStart{.error_code = EINVAL, .error = *cut};

  // A path is handed to execve as it is, so its failure is the system's own (EACCES, ENOEXEC).
  std::string program_path = options.program;
  if (options.program.find('/') == std::string::npos) {
    auto found = find_in(options.program, lookup_path_value(options));
    if (!found) return failure(ENOENT);
    program_path = found->string();
  }

  // Everything the child needs is prepared here: once started it may only make system calls.
  std::vector<std::string> argv_strings;
  argv_strings.push_back(options.program);
  argv_strings.insert(argv_strings.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_strings) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings = build_environment(options);
  // The marks by which the core knows what its children leave behind (orphans.h): the started
  // mark on every child, the kept mark on a kept tree, also in the keeper's own environment,
  // which the program inherits. One set by another core is replaced.
  const auto set_mark = [&](const std::string& mark) {
    const std::string name = mark.substr(0, mark.find('=') + 1);
    std::erase_if(env_strings, [&](const std::string& var) { return var.starts_with(name); });
    env_strings.push_back(mark);
  };
  set_mark(detail::started_mark());
  if (options.end_descendants) set_mark(detail::kept_mark());
  std::vector<char*> envp;
  for (std::string& var : env_strings) envp.push_back(var.data());
  envp.push_back(nullptr);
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
    argv_strings = detail::keeper_arguments(program_path, argv_strings, status_pipe.write);
    argv.clear();
    for (std::string& arg : argv_strings) argv.push_back(arg.data());
    argv.push_back(nullptr);
    exec_path = "/proc/self/exe";
  }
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
    auto noting = detail::hold_start();
    pid = start_child(setup);
    if (pid > 0) detail::note_started(pid);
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

  int child_error = 0;
  ssize_t got;
  do {
    got = ::read(status_pipe.read, &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  close_fd(status_pipe.read);
  if (got == static_cast<ssize_t>(sizeof child_error)) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    detail::note_reaped(pid);
    cleanup();
    return failure(child_error);
  }
  return Spawned{.pid = pid, .in = in_pipe.write, .out = out_pipe.read, .err = err_pipe.read};
}

int open_pidfd(pid_t pid) {
  // Through syscall(): the C library's header of this release lacks C linkage.
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  return fd < 0 ? -1 : lift_fd(fd);
}

// Waits until the child has ended without reaping it, so its pid (and group id) stays reserved.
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

// The last bytes of the error output, trimmed, starting on a UTF-8 boundary.
std::string error_tail(const std::string& err) {
  std::size_t end = err.find_last_not_of(" \t\r\n");
  if (end == std::string::npos) return {};
  std::size_t begin = err.find_first_not_of(" \t\r\n");
  if (end + 1 - begin > kDescribeTail) {
    begin = end + 1 - kDescribeTail;
    while (begin <= end && (static_cast<unsigned char>(err[begin]) & 0xC0) == 0x80) ++begin;
  }
  return err.substr(begin, end + 1 - begin);
}

}  // namespace

bool RunResult::ok() const {
  const auto* exited = std::get_if<Exited>(&outcome);
  return exited && exited->code == 0;
}

std::optional<int> RunResult::exit_code() const {
  if (const auto* exited = std::get_if<Exited>(&outcome)) return exited->code;
  return std::nullopt;
}

std::string RunResult::describe() const {
  std::string text;
  if (const auto* failed = std::get_if<FailedToStart>(&outcome)) {
    return "failed to start " + program + ": " + failed->error;
  } else if (const auto* exited = std::get_if<Exited>(&outcome)) {
    text = program + " exited with status " + std::to_string(exited->code);
  } else if (const auto* signaled = std::get_if<Signaled>(&outcome)) {
    text = program + " was killed by signal " + std::to_string(signaled->signal);
    if (const char* name = sigabbrev_np(signaled->signal))
      text += std::string(" (SIG") + name + ")";
  } else if (const auto* timed_out = std::get_if<TimedOut>(&outcome)) {
    text = program + " timed out after " + std::to_string(timed_out->after.count()) + " ms";
  }
  std::string tail = error_tail(err);
  if (!tail.empty()) text += ": " + tail;
  return text;
}

std::optional<std::filesystem::path> find_executable(std::string_view name) {
  std::optional<std::string> path_value;
  if (const char* env = std::getenv("PATH")) path_value = env;
  return find_in(name, path_value);
}

RunResult run(const SpawnOptions& options, std::optional<std::chrono::milliseconds> timeout,
              std::string stdin_data, const std::atomic<bool>* cancel) {
  using Clock = std::chrono::steady_clock;
  RunResult result{.program = options.program, .outcome = Exited{}};
  auto started = spawn_child(options, !stdin_data.empty());
  if (auto* failed = std::get_if<FailedToStart>(&started)) {
    result.outcome = std::move(*failed);
    return result;
  }
  Spawned child = std::get<Spawned>(started);
  int pidfd = open_pidfd(child.pid);
  if (child.in >= 0) ::fcntl(child.in, F_SETFL, ::fcntl(child.in, F_GETFL) | O_NONBLOCK);
  std::size_t written = 0;
  if (child.in >= 0 && stdin_data.empty()) close_fd(child.in);

  std::optional<Clock::time_point> deadline;
  if (timeout) deadline = Clock::now() + *timeout;
  bool exited = false;
  bool timed_out = false;
  bool kill_child = false;
  std::string chunk(kChunk, '\0');

  while (child.out >= 0 || child.err >= 0 || child.in >= 0 || !exited) {
    if (cancel != nullptr && cancel->load()) {
      kill_child = true;
      break;
    }
    int wait_ms = -1;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) {
        timed_out = kill_child = true;
        break;
      }
      wait_ms = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
    }
    if (!exited && pidfd < 0) wait_ms = wait_ms < 0 ? 20 : std::min(wait_ms, 20);
    // The flag has no descriptor to wake the poll: look at it again every so often.
    if (cancel != nullptr) wait_ms = wait_ms < 0 ? 50 : std::min(wait_ms, 50);

    pollfd fds[4];
    int count = 0;
    int in_index = -1, out_index = -1, err_index = -1, pid_index = -1;
    if (child.in >= 0) {
      in_index = count;
      fds[count++] = {.fd = child.in, .events = POLLOUT, .revents = 0};
    }
    if (child.out >= 0) {
      out_index = count;
      fds[count++] = {.fd = child.out, .events = POLLIN, .revents = 0};
    }
    if (child.err >= 0) {
      err_index = count;
      fds[count++] = {.fd = child.err, .events = POLLIN, .revents = 0};
    }
    if (!exited && pidfd >= 0) {
      pid_index = count;
      fds[count++] = {.fd = pidfd, .events = POLLIN, .revents = 0};
    }
    int ready = ::poll(fds, count, wait_ms);
    if (ready < 0 && errno != EINTR) {
      kill_child = true;  // cannot watch the child any more; do not wait for it forever
      break;
    }
    if (ready > 0) {
      if (in_index >= 0 && fds[in_index].revents) {
        std::size_t size = std::min(kChunk, stdin_data.size() - written);
        ssize_t n = write_no_sigpipe(child.in, stdin_data.data() + written, size);
        if (n > 0) written += static_cast<std::size_t>(n);
        // A child that stops reading its input is not an error of the run.
        if ((n < 0 && errno != EAGAIN) || written == stdin_data.size()) close_fd(child.in);
      }
      for (auto [index, fd, sink] : {std::tuple{out_index, &child.out, &result.out},
                                     std::tuple{err_index, &child.err, &result.err}}) {
        if (index < 0 || !fds[index].revents) continue;
        ssize_t n = ::read(*fd, chunk.data(), chunk.size());
        if (n > 0) {
          sink->append(chunk.data(), static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          close_fd(*fd);
        }
      }
      if (pid_index >= 0 && fds[pid_index].revents) exited = true;
    }
    if (!exited && pidfd < 0) exited = has_exited_no_reap(child.pid);
  }

  if (kill_child) {
    if (options.end_descendants)
      ::kill(child.pid, SIGTERM);
    else
      ::kill(options.own_process_group ? -child.pid : child.pid, SIGKILL);
  }
  close_fd(child.in);
  close_fd(child.out);
  close_fd(child.err);
  close_fd(pidfd);
  int status = 0;
  int reaped;
  while ((reaped = ::waitpid(child.pid, &status, 0)) < 0 && errno == EINTR) {
  }
  detail::note_reaped(child.pid);
  if (options.end_descendants) detail::keeper_ended();
  if (timed_out) {
    result.outcome = TimedOut{.after = *timeout};
  } else if (reaped < 0) {
    // Only when someone else reaped our child (SIGCHLD ignored): the status is lost.
    int error = errno;
    result.outcome = FailedToStart{.error_code = error, .error = os_error_text(error)};
  } else {
    std::visit([&](auto status_value) { result.outcome = status_value; }, decode_status(status));
  }
  return result;
}

// ---- pipes ----

PipeReader::PipeReader(int fd) : m_fd(fd) {}

PipeReader::PipeReader(PipeReader&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_buffer(std::move(other.m_buffer)),
      m_start(std::exchange(other.m_start, 0)) {
  other.m_buffer.clear();
}

PipeReader& PipeReader::operator=(PipeReader&& other) noexcept {
  if (this != &other) {
    close();
    m_fd = std::exchange(other.m_fd, -1);
    m_buffer = std::move(other.m_buffer);
    other.m_buffer.clear();
    m_start = std::exchange(other.m_start, 0);
  }
  return *this;
}

PipeReader::~PipeReader() { close(); }

void PipeReader::close() {
  close_fd(m_fd);
  m_buffer.clear();
  m_start = 0;
}

Result<bool> PipeReader::fill() {
  if (m_fd < 0) return fail("the stream is not open");
  if (m_start > 0 && m_start * 2 >= m_buffer.size()) {
    m_buffer.erase(0, m_start);
    m_start = 0;
  }
  std::size_t old_size = m_buffer.size();
  m_buffer.resize(old_size + kChunk);
  ssize_t n;
  do {
    n = ::read(m_fd, m_buffer.data() + old_size, kChunk);
  } while (n < 0 && errno == EINTR);
  m_buffer.resize(old_size + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
  if (n < 0) return fail(os_error_text(errno));
  return n > 0;
}

Result<std::optional<std::string>> PipeReader::read_line() {
  std::size_t scanned = m_start;
  while (true) {
    std::size_t newline = m_buffer.find('\n', scanned);
    if (newline != std::string::npos) {
      std::string line = m_buffer.substr(m_start, newline - m_start);
      m_start = newline + 1;
      return line;
    }
    scanned = m_buffer.size() - m_start;  // relative: fill() may compact the buffer
    auto more = fill();
    if (!more) return std::unexpected(more.error());
    scanned += m_start;
    if (!*more) {
      if (m_start == m_buffer.size()) return std::optional<std::string>();
      std::string line = m_buffer.substr(m_start);
      m_buffer.clear();
      m_start = 0;
      return line;
    }
  }
}

bool PipeReader::spin_until_ready(std::chrono::steady_clock::time_point deadline) {
  if (m_start < m_buffer.size() || m_fd < 0) return true;
  pollfd ready{.fd = m_fd, .events = POLLIN, .revents = 0};
  while (true) {
    // Input, the writer's end closed, or an error: read() returns at once in each case.
    const int n = ::poll(&ready, 1, 0);
    if (n > 0 || (n < 0 && errno != EINTR)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}

Result<std::size_t> PipeReader::read(char* data, std::size_t size) {
  if (m_start < m_buffer.size()) {
    std::size_t n = std::min(size, m_buffer.size() - m_start);
    std::memcpy(data, m_buffer.data() + m_start, n);
    m_start += n;
    if (m_start == m_buffer.size()) {
      m_buffer.clear();
      m_start = 0;
    }
    return n;
  }
  if (m_fd < 0) return fail("the stream is not open");
  ssize_t n;
  do {
    n = ::read(m_fd, data, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return fail(os_error_text(errno));
  return static_cast<std::size_t>(n);
}

Result<std::string> PipeReader::read_to_end() {
  while (true) {
    auto more = fill();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
  }
  std::string all = m_buffer.substr(m_start);
  m_buffer.clear();
  m_start = 0;
  return all;
}

PipeWriter::PipeWriter(int fd) : m_fd(fd) {}

PipeWriter::PipeWriter(PipeWriter&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

PipeWriter& PipeWriter::operator=(PipeWriter&& other) noexcept {
  if (this != &other) {
    close();
    m_fd = std::exchange(other.m_fd, -1);
  }
  return *this;
}

PipeWriter::~PipeWriter() { close(); }

void PipeWriter::close() { close_fd(m_fd); }

Status PipeWriter::write_all(std::string_view bytes) {
  if (m_fd < 0) return fail("the stream is not open");
  while (!bytes.empty()) {
    ssize_t n = write_no_sigpipe(m_fd, bytes.data(), bytes.size());
    if (n < 0) return fail(os_error_text(errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// ---- Child ----

Result<std::unique_ptr<Child>> Child::spawn(const SpawnOptions& options) {
  auto started = spawn_child(options, false);
  if (auto* failed = std::get_if<FailedToStart>(&started)) return fail(failed->error);
  Spawned spawned = std::get<Spawned>(started);
  std::unique_ptr<Child> child(new Child());
  child->m_pid = spawned.pid;
  child->m_pidfd = open_pidfd(spawned.pid);
  child->m_group = options.own_process_group;
  child->m_keeper = options.end_descendants;
  child->m_in = PipeWriter(spawned.in);
  child->m_out = PipeReader(spawned.out);
  child->m_err = PipeReader(spawned.err);
  return child;
}

Child::~Child() {
  kill();
  (void)wait();
  close_fd(m_pidfd);
}

void Child::send_signal(int signal) {
  std::lock_guard lock(m_mutex);
  if (m_status || m_pid <= 0) return;
  // A keeper ends the program and all it left behind on SIGTERM; a signal to the group would
  // reach the keeper before it could do so.
  if (m_keeper) {
    ::kill(m_pid, SIGTERM);
    return;
  }
  ::kill(m_group ? -m_pid : m_pid, signal);
}

void Child::kill() { send_signal(SIGKILL); }

void Child::terminate() { send_signal(SIGTERM); }

Result<std::optional<ExitStatus>> Child::reap_locked(bool block) {
  if (m_status) return m_status;
  int status = 0;
  pid_t reaped;
  while ((reaped = ::waitpid(m_pid, &status, block ? 0 : WNOHANG)) < 0 && errno == EINTR) {
  }
  if (reaped < 0) return fail(os_error_text(errno));
  if (reaped == 0) return std::optional<ExitStatus>();
  detail::note_reaped(m_pid);
  if (m_keeper) detail::keeper_ended();
  m_status = decode_status(status);
  return m_status;
}

Result<ExitStatus> Child::wait() { return wait_impl(false); }

Result<ExitStatus> Child::wait_and_end_group() { return wait_impl(true); }

Result<ExitStatus> Child::wait_impl(bool end_group) {
  {
    std::lock_guard lock(m_mutex);
    if (m_status) return *m_status;
  }
  // Blocking without the lock keeps kill() usable meanwhile; the reap itself happens under the
  // lock so kill() never signals a pid that was already released.
  wait_exited_no_reap(m_pid, m_pidfd);
  std::lock_guard lock(m_mutex);
  if (end_group && m_group && !m_status) ::kill(-m_pid, SIGKILL);
  auto status = reap_locked(true);
  if (!status) return std::unexpected(status.error());
  return **status;
}

Result<std::optional<ExitStatus>> Child::try_wait() {
  std::lock_guard lock(m_mutex);
  return reap_locked(false);
}

}  // namespace support
