/*
 * Runs a child to its end while a single thread feeds its input and collects its output. run()
 * starts the child, then polls its pipes and a pidfd together until the streams are closed and the
 * child has exited, or until the time limit, a cancel or a poll failure breaks the loop. Only then
 * is the child killed if need be, reaped, and its status turned into the outcome. Inside the loop
 * an exit is merely noticed, so the pid stays reserved until the final waitpid. RunResult's
 * methods read the stored outcome and word it for error texts.
 */
#include "support/process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tuple>
#include <utility>

#include "support/process/descriptors.h"
#include "support/process/orphans.h"
#include "support/process/os_error.h"
#include "support/process/spawn.h"

namespace support {
namespace {

using detail::close_fd;
using detail::decode_status;
using detail::has_exited_no_reap;
using detail::open_pidfd;
using detail::os_error_text;
using detail::spawn_child;
using detail::Spawned;
using detail::write_no_sigpipe;

constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kDescribeTail = 2000;  // bytes of error output quoted by describe()

// The last bytes of the error output, trimmed, starting on a UTF-8 boundary.
std::string error_tail(const std::string& err) {
  std::size_t end = err.find_last_not_of(" \t\r\n");
  if (end == std::string::npos) return {};
  std::size_t begin = err.find_first_not_of(" \t\r\n");
  if (end + 1 - begin > kDescribeTail) {
    // Of 5000 trimmed bytes the first 3000 are dropped; the loop then skips the continuation bytes
    // of a character cut in two.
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
    // Null for a number without a name; 9 gives "KILL", worded as "(SIGKILL)".
    if (const char* name = sigabbrev_np(signaled->signal))
      text += std::string(" (SIG") + name + ")";
  } else if (const auto* timed_out = std::get_if<TimedOut>(&outcome)) {
    text = program + " timed out after " + std::to_string(timed_out->after.count()) + " ms";
  }
  std::string tail = error_tail(err);
  if (!tail.empty()) text += ": " + tail;
  return text;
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
  // POLLOUT promises only some room. A larger blocking write would stall this loop while the
  // child, stuck on its own full output pipe, stops reading, and both would wait forever.
  if (child.in >= 0) ::fcntl(child.in, F_SETFL, ::fcntl(child.in, F_GETFL) | O_NONBLOCK);
  std::size_t written = 0;
  if (child.in >= 0 && stdin_data.empty()) close_fd(child.in);

  std::optional<Clock::time_point> deadline;
  if (timeout) deadline = Clock::now() + *timeout;
  bool exited = false;
  bool timed_out = false;
  bool kill_child = false;
  std::string chunk(kChunk, '\0');

  // An exit alone does not end the loop: a process the child started may still hold the pipes
  // open, and output is read until they close.
  while (child.out >= 0 || child.err >= 0 || child.in >= 0 || !exited) {
    if (cancel != nullptr && cancel->load()) {
      kill_child = true;
      break;
    }
    int wait_ms = -1;
    if (deadline) {
      // Rounded up, so that 0.4 ms left waits 1 ms instead of spinning with a wait of 0.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) {
        timed_out = kill_child = true;
        break;
      }
      // The bound keeps the value within an int; a longer limit just takes further rounds.
      wait_ms = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
    }
    // Without a pidfd nothing wakes the poll when the child exits, so the check at the end of the
    // loop must run at least every 20 ms.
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
    // Left out once the exit was seen: the pidfd of an ended child stays readable and would make
    // every later poll return at once.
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
      // An error or hang-up sets revents as well; the write then fails and the input is closed.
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
        // A hang-up may leave bytes in the pipe, so it is closed only when a read gives 0 or
        // fails, never on the poll's word.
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
    // With end_descendants the pid is the keeper's: SIGTERM lets it end its tree, while SIGKILL
    // would take the keeper away first. Otherwise a negative pid reaches the whole group, even
    // after its leader exited, because the unreaped leader keeps the id from being reused.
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
  // Tested first, so a child killed for the limit reports the time-out and not signal 9; a
  // cancelled one falls through to its real status.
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

}  // namespace support
