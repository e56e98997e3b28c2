/*
 * Resolves a program name to an executable file by trying the folders of a PATH value in order.
 * find_in searches the value it is given: find_executable passes the core's PATH, and
 * child_path_value works out the one a child with the given options will have.
 */
#include "support/process/program_search.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace support {
namespace detail {
namespace {

bool is_executable_file(const std::filesystem::path& path) {
  struct stat st;
  // A folder with search permission passes access(X_OK) too, so the regular file test must stay.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::string> child_path_value(const SpawnOptions& options) {
  std::optional<std::string> value;
  if (!options.clear_env) {
    if (const char* env = std::getenv("PATH")) value = env;
  }
  for (const EnvChange& change : options.env) {
    // The last PATH change wins; one without a value unsets it, and find_in has default folders
    // for that case.
    if (change.name == "PATH") value = change.value;
  }
  return value;
}

std::optional<std::filesystem::path> find_in(std::string_view name,
                                             const std::optional<std::string>& path_value) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    std::filesystem::path path(name);
    if (is_executable_file(path)) return path;
    return std::nullopt;
  }
  std::string_view dirs = path_value ? std::string_view(*path_value) : "/bin:/usr/bin";
  while (true) {
    std::size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    if (!dir.empty()) {
      std::filesystem::path candidate = std::filesystem::path(dir) / name;
      if (is_executable_file(candidate)) return candidate;
    }
    // For "/a:/b" the second round finds no colon, tries "/b" and stops here.
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace detail

std::optional<std::filesystem::path> find_executable(std::string_view name) {
  std::optional<std::string> path_value;
  if (const char* env = std::getenv("PATH")) path_value = env;
  return detail::find_in(name, path_value);
}

}  // namespace support
