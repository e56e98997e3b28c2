// Which processes a component left behind.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "support/process/proc_stat.h"
#include "support/process/process.h"

namespace testkit {

// The pid of a process that has ended and been reaped: no process has it until the system hands
// the number out again, which takes a round of every pid. 0 when none could be started.
inline pid_t ended_process_pid() {
  auto child = support::Child::spawn(support::SpawnOptions{
      .program = "true", .stdout_mode = support::Stdio::Null, .stderr_mode = support::Stdio::Null});
  if (!child) return 0;
  const pid_t pid = (*child)->pid();
  return (*child)->wait() ? pid : 0;
}

// The whole of a /proc file, or the empty text (a process that just ended).
inline std::string read_proc_file(const std::filesystem::path& path) {
  return support::read_proc_file(path.string());
}

// Every process whose working folder is `dir`: a server and whatever it started there.
inline std::set<pid_t> processes_in(const std::filesystem::path& dir) {
  std::set<pid_t> pids;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link_ec;
    const auto cwd = std::filesystem::read_symlink(entry.path() / "cwd", link_ec);
    if (!link_ec && cwd == dir) pids.insert(static_cast<pid_t>(std::stol(name)));
  }
  return pids;
}

// The parent, name (comm), state and group of a process, when it exists.
using support::process_stat;
using support::ProcessStat;

// A process that no longer runs: gone, or a zombie waiting for whoever adopted it (which may
// never come).
inline bool process_gone(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  const auto stat = process_stat(pid);
  return !stat || stat->state == 'Z';
}

// Every process below `root` (children, their children, ...).
inline std::set<pid_t> descendants_of(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<pid_t>(std::stol(name));
    if (auto stat = process_stat(pid)) children[stat->parent].push_back(pid);
  }
  std::set<pid_t> found;
  std::vector<pid_t> todo{root};
  while (!todo.empty()) {
    pid_t next = todo.back();
    todo.pop_back();
    for (pid_t child : children[next])
      if (found.insert(child).second) todo.push_back(child);
  }
  return found;
}

// Every process whose command line, its arguments joined by spaces, satisfies `match`.
template <class Match>
std::set<pid_t> processes_where(Match match) {
  std::set<pid_t> pids;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string text = read_proc_file(entry.path() / "cmdline");
    if (!text.empty() && text.back() == '\0') text.pop_back();
    std::replace(text.begin(), text.end(), '\0', ' ');
    const auto pid = static_cast<pid_t>(std::stol(name));
    if (match(pid, text)) pids.insert(pid);
  }
  return pids;
}

// Every process whose command line, its arguments joined by spaces, is `command_line`.
inline std::set<pid_t> processes_running(const std::string& command_line) {
  return processes_where([&](pid_t, const std::string& text) { return text == command_line; });
}

}  // namespace testkit
