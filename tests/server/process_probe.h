// Helpers for tests that check which processes a component left behind.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "testkit/eventually.h"
#include "testkit/processes.h"
#include "testkit/temp_dir.h"

namespace testing_support {

using testkit::eventually;
using testkit::process_gone;
using testkit::read_text;

// How many keepers this process started still run. A server runs under one, which ends a moment
// after the server program itself, once it has ended what the program left.
inline int running_keepers() {
  int running = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<pid_t>(std::stol(name));
    const auto stat = testkit::process_stat(pid);
    if (stat && stat->parent == ::getpid() && stat->name == "gk-keeper" && !process_gone(pid))
      ++running;
  }
  return running;
}

// The pid written (with a line break) to `path`, once the file is complete.
inline std::optional<pid_t> read_pid(const std::filesystem::path& path) {
  std::optional<pid_t> pid;
  eventually([&] {
    const std::string text = read_text(path);
    if (text.empty() || text.back() != '\n') return false;
    pid = static_cast<pid_t>(std::stol(text));
    return true;
  });
  return pid;
}

}  // namespace testing_support
