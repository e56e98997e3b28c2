#include "support/orphans.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

namespace support {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kIdleSweep = 1s;
constexpr auto kHurriedSweep = 20ms;
constexpr auto kHurryFor = 2s;  // after a keeper ended: how long its orphans may take to arrive

struct State {
  std::shared_mutex start_gate;  // shared: a start until its pid is noted; exclusive: a sweep

  std::mutex mutex;  // guards the fields below
  std::condition_variable wake;
  std::unordered_map<pid_t, int> own;  // started and not yet reaped, by pid (a count: pids recur)
  bool adopting = false;
  Clock::time_point hurry_until{};
};

// Never destroyed: starts and the sweep may run while the process exits.
State& state() {
  static State* s = new State;
  return *s;
}

struct ProcStat {
  char state = 0;
  pid_t parent = 0;
  pid_t group = 0;
  unsigned long long start_time = 0;
};

// /proc/<pid>/stat: "pid (comm) state ppid pgrp session tty tpgid flags minflt cminflt majflt
// cmajflt utime stime cutime cstime priority nice threads itrealvalue starttime ..."; comm may
// hold anything, ')' too, so the fields are counted from the last ')'.
std::optional<ProcStat> proc_stat(const std::string& pid) {
  const std::string text = detail::read_proc_file("/proc/" + pid + "/stat");
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  ProcStat stat;
  int parent = 0;
  int group = 0;
  if (std::sscanf(text.c_str() + close + 1,
                  " %c %d %d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                  &stat.state, &parent, &group, &stat.start_time) != 4) {
    return std::nullopt;
  }
  stat.parent = parent;
  stat.group = group;
  return stat;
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
    const std::string list = detail::read_proc_file(file);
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
    const auto stat = proc_stat(entry->d_name);
    if (stat && stat->parent == pid)
      children.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
  }
  ::closedir(all);
  return children;
}

bool carries_mark(pid_t pid) {
  const std::string environment =
      detail::read_proc_file("/proc/" + std::to_string(pid) + "/environ");
  const std::string& mark = detail::kept_mark();
  for (size_t at = 0; at < environment.size();) {
    const size_t end = environment.find('\0', at);
    const size_t length = (end == std::string::npos ? environment.size() : end) - at;
    if (environment.compare(at, length, mark) == 0) return true;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return false;
}

// Every process below `root`, as far as they can be seen now.
std::vector<pid_t> tree_below(pid_t root) {
  std::vector<pid_t> found;
  std::set<pid_t> seen{root};
  std::vector<pid_t> todo{root};
  while (!todo.empty()) {
    const pid_t next = todo.back();
    todo.pop_back();
    for (pid_t child : children_of(next)) {
      if (!seen.insert(child).second) continue;
      found.push_back(child);
      todo.push_back(child);
    }
  }
  return found;
}

// One look at the core's children: reaps the orphans that ended and kills the marked ones with
// everything below them. The number of marked orphans it killed.
int sweep() {
  State& s = state();
  int ended = 0;
  std::unique_lock gate(s.start_gate);
  const pid_t self = ::getpid();
  const pid_t own_group = ::getpgrp();
  for (pid_t pid : children_of(self)) {
    {
      std::lock_guard lock(s.mutex);
      if (s.own.contains(pid)) continue;
    }
    const auto stat = proc_stat(std::to_string(pid));
    if (!stat || stat->parent != self || stat->group == own_group) continue;
    if (stat->state == 'Z') {
      int status = 0;
      (void)::waitpid(pid, &status, WNOHANG);
      continue;
    }
    if (!carries_mark(pid)) continue;
    // Its children first, seen while it still holds them; they come to the core as it dies.
    for (pid_t below : tree_below(pid)) ::kill(below, SIGKILL);
    ::kill(pid, SIGKILL);
    ++ended;
  }
  return ended;
}

[[noreturn]] void sweep_loop() {
  State& s = state();
  pthread_setname_np(pthread_self(), "gk-orphans");
  for (;;) {
    (void)sweep();
    std::unique_lock lock(s.mutex);
    const auto pause = Clock::now() < s.hurry_until ? kHurriedSweep : kIdleSweep;
    s.wake.wait_for(lock, pause);
  }
}

}  // namespace

void adopt_orphans() {
  State& s = state();
  {
    std::lock_guard lock(s.mutex);
    if (s.adopting) return;
    s.adopting = true;
  }
  (void)detail::kept_mark();
  // Without it (an old kernel), orphans go to init as they did before.
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return;
  std::thread(sweep_loop).detach();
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

std::string read_proc_file(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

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
  static const std::string mark = [] {
    const pid_t self = ::getpid();
    const auto stat = proc_stat(std::to_string(self));
    return "GROVEKEEP_KEPT_BY=" + std::to_string(self) + ":" +
           std::to_string(stat ? stat->start_time : 0);
  }();
  return mark;
}

}  // namespace detail
}  // namespace support
