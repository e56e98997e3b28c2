// Which processes a component left behind.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <set>
#include <string>
#include <system_error>

namespace testkit {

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

}  // namespace testkit
