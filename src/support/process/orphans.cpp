#include "support/process/orphans.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <thread>
#include <unordered_map>
#include <vector>

#include "support/process/proc_stat.h"

namespace support {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kIdleSweep = 1s;
constexpr auto kHurriedSweep = 20ms;
constexpr auto kHurryFor = 2s;  // after a keeper ended: how long its orphans may take to arrive
// waitid()'s P_PIDFD, which the C library's header of this release does not name.
constexpr auto kByPidfd = static_cast<idtype_t>(3);

struct State {
  // Shared: a start until its pid is noted; exclusive: a sweep, while it tells new children from
  // the core's own.
  std::shared_mutex start_gate;
  std::mutex sweeping;  // one sweep at a time (the thread's and the exit work's); guards `adopted`
  // Adopted, carrying a mark of this core, not yet reaped: their pidfds, by pid.
  std::unordered_map<pid_t, int> adopted;

  std::mutex mutex;  // guards the fields below
  std::condition_variable_any wake;
  std::unordered_map<pid_t, int> own;  // started and not yet reaped, by pid (a count: pids recur)
  bool adopting = false;
  Clock::time_point hurry_until{};
};

// Never destroyed: starts and the sweep may run while the process exits.
State& state() {
  static State* s = new State;
  return *s;
}

// "<pid>:<start time>": this core among every process that ever had its number.
const std::string& core_identity() {
  static const std::string identity = [] {
    const pid_t self = ::getpid();
    const auto stat = process_stat(self);
    return std::to_string(self) + ":" + std::to_string(stat ? stat->start_time : 0);
  }();
  return identity;
}

// The children of `pid`: from each of its threads' list, or, on a kernel without those lists, by
// looking at every process's parent.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> children;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (dir == nullptr) return children;
  bool listed = false;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const std::string file = tasks + "/" + entry->d_name + "/children";
    if (::access(file.c_str(), R_OK) != 0) continue;
    listed = true;
    const std::string list = read_proc_file(file);
    const char* at = list.c_str();
    char* end = nullptr;
    for (long child = std::strtol(at, &end, 10); end != at; child = std::strtol(at, &end, 10)) {
      children.push_back(static_cast<pid_t>(child));
      at = end;
    }
  }
  ::closedir(dir);
  if (listed) return children;
  DIR* all = ::opendir("/proc");
  if (all == nullptr) return children;
  while (dirent* entry = ::readdir(all)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const auto stat = process_stat(static_cast<pid_t>(std::atoi(entry->d_name)));
    if (stat && stat->parent == pid)
      children.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
  }
  ::closedir(all);
  return children;
}

// A process pinned at discovery: its pidfd names that very process, whatever later happens to its
// pid number, so a signal or a reap through it never reaches a stranger that got the number.
struct Pinned {
  pid_t pid = 0;
  int fd = -1;
};

int pin(pid_t pid) {
  // Through syscall(): the C library's header of this release lacks C linkage.
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

void signal_pinned(const Pinned& process, int signal) {
  (void)::syscall(SYS_pidfd_send_signal, process.fd, signal, nullptr, 0);
}

// True once the pinned process has ended (a zombie included).
bool has_ended(const Pinned& process) {
  pollfd ready{.fd = process.fd, .events = POLLIN, .revents = 0};
  return ::poll(&ready, 1, 0) > 0;
}

enum class Mark { None, Started, Kept };

// Which of this core's marks an environment carries; a process that ended has none left to read.
Mark mark_of(pid_t pid) {
  const std::string environment =
      read_proc_file("/proc/" + std::to_string(pid) + "/environ");
  const std::string& kept = detail::kept_mark();
  const std::string& started = detail::started_mark();
  Mark found = Mark::None;
  for (size_t at = 0; at < environment.size();) {
    const size_t end = environment.find('\0', at);
    const size_t length = (end == std::string::npos ? environment.size() : end) - at;
    if (environment.compare(at, length, kept) == 0) return Mark::Kept;
    if (environment.compare(at, length, started) == 0) found = Mark::Started;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return found;
}

// Every process below `root` as far as they can be seen now, each pinned. A child counts only
// when, pinned, it still names its parent as such, and a parent's list only when the parent
// outlived the reading of it: a number read from /proc may already belong to someone else.
std::vector<Pinned> tree_below(const Pinned& root) {
  std::vector<Pinned> found;
  std::set<pid_t> seen{root.pid};
  std::vector<Pinned> todo{root};
  while (!todo.empty()) {
    const Pinned parent = todo.back();
    todo.pop_back();
    const std::vector<pid_t> children = children_of(parent.pid);
    if (has_ended(parent)) continue;  // its children come to the core, and are seen there
    for (pid_t child : children) {
      if (!seen.insert(child).second) continue;
      const Pinned pinned{.pid = child, .fd = pin(child)};
      if (pinned.fd < 0) continue;
      const auto stat = process_stat(child);
      if (!stat || stat->parent != parent.pid) {
        ::close(pinned.fd);
        continue;
      }
      found.push_back(pinned);
      todo.push_back(pinned);
    }
  }
  return found;
}

// Reaps the adopted processes that ended, each through its own pidfd.
void reap_adopted(State& s) {
  for (auto it = s.adopted.begin(); it != s.adopted.end();) {
    siginfo_t info{};
    const int got = ::waitid(kByPidfd, static_cast<id_t>(it->second), &info, WEXITED | WNOHANG);
    if ((got == 0 && info.si_pid != 0) || (got < 0 && errno == ECHILD)) {
      ::close(it->second);
      it = s.adopted.erase(it);
    } else {
      ++it;
    }
  }
}

// The core's children that are neither its own nor adopted before, pinned. The listing needs no
// gate; the gate is taken after it only to wait out the starts in flight, so that every child
// the listing saw that the core started is noted as its own by then.
std::vector<Pinned> new_children(State& s, pid_t self) {
  const std::vector<pid_t> listed = children_of(self);
  std::vector<Pinned> found;
  std::unique_lock gate(s.start_gate);
  std::lock_guard lock(s.mutex);
  for (pid_t pid : listed) {
    if (s.own.contains(pid) || s.adopted.contains(pid)) continue;
    const int fd = pin(pid);
    if (fd >= 0) found.push_back({.pid = pid, .fd = fd});
  }
  return found;
}

// One look at the core's children: reaps the adopted ones that ended, kills the newly adopted
// ones its keepers kept with everything below them, and takes the others the core's children
// left behind in for reaping once they end. Only what carries this core's marks is touched: a
// child a library started, or what such a child left, is its own business. The number of kept
// orphans it killed.
int sweep() {
  State& s = state();
  std::lock_guard one_at_a_time(s.sweeping);
  int ended = 0;
  const pid_t self = ::getpid();
  const pid_t own_group = ::getpgrp();
  reap_adopted(s);
  for (const Pinned& child : new_children(s, self)) {
    const auto stat = process_stat(child.pid);
    // A process of the core's own group was started by the core's own code or a library in it,
    // never adopted from a tree the core keeps apart. One that ended before a sweep saw it alive
    // shows no mark any more: whose it is cannot be told, and a library's child is that
    // library's to reap, so it is left as it is.
    const bool candidate = stat && stat->parent == self && stat->group != own_group &&
                           stat->state != 'Z' && !has_ended(child);
    const Mark mark = candidate ? mark_of(child.pid) : Mark::None;
    if (mark == Mark::None) {
      ::close(child.fd);
      continue;
    }
    if (mark == Mark::Kept) {
      // Its children first, seen while it still holds them; they come to the core as it dies.
      for (const Pinned& below : tree_below(child)) {
        signal_pinned(below, SIGKILL);
        ::close(below.fd);
      }
      signal_pinned(child, SIGKILL);
      ++ended;
    }
    s.adopted.emplace(child.pid, child.fd);
  }
  return ended;
}

void sweep_loop(std::stop_token stop) {
  State& s = state();
  pthread_setname_np(pthread_self(), "gk-orphans");
  while (!stop.stop_requested()) {
    (void)sweep();
    std::unique_lock lock(s.mutex);
    const auto pause = Clock::now() < s.hurry_until ? kHurriedSweep : kIdleSweep;
    // Woken early by a keeper's end, which moves `hurry_until`.
    const auto hurry = s.hurry_until;
    s.wake.wait_for(lock, stop, pause, [&] { return s.hurry_until != hurry; });
  }
  // The core stays a subreaper; a later adopt_orphans starts the sweep again.
  std::lock_guard lock(s.mutex);
  s.adopting = false;
}

}  // namespace

OrphanSweep adopt_orphans() {
  State& s = state();
  {
    std::lock_guard lock(s.mutex);
    if (s.adopting) return {};
    s.adopting = true;
  }
  (void)detail::kept_mark();
  (void)detail::started_mark();
  // Without pidfds or the subreaper (an old kernel), orphans go to init as they did before.
  const int probe = pin(::getpid());
  if (probe < 0) return {};
  ::close(probe);
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return {};
  OrphanSweep owner;
  owner.m_thread = std::jthread(sweep_loop);
  return owner;
}

void end_orphans(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  // A killed orphan's children arrive as it dies, and the zombie is reaped on the next look: the
  // rounds go on until one finds no marked orphan left.
  int quiet_rounds = 0;
  while (Clock::now() < deadline && quiet_rounds < 2) {
    quiet_rounds = sweep() == 0 ? quiet_rounds + 1 : 0;
    std::this_thread::sleep_for(5ms);
  }
}

namespace detail {

std::shared_lock<std::shared_mutex> hold_start() { return std::shared_lock(state().start_gate); }

void note_started(pid_t pid) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  ++s.own[pid];
}

void note_reaped(pid_t pid) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  auto found = s.own.find(pid);
  if (found == s.own.end()) return;
  if (--found->second == 0) s.own.erase(found);
}

void keeper_ended() {
  State& s = state();
  {
    std::lock_guard lock(s.mutex);
    if (!s.adopting) return;
    s.hurry_until = Clock::now() + kHurryFor;
  }
  s.wake.notify_all();
}

const std::string& kept_mark() {
  static const std::string mark = "GROVEKEEP_KEPT_BY=" + core_identity();
  return mark;
}

const std::string& started_mark() {
  static const std::string mark = "GROVEKEEP_STARTED_BY=" + core_identity();
  return mark;
}

}  // namespace detail
}  // namespace support
