#include "watcher/state_stamp.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string_view>

namespace watcher {
namespace {

namespace fs = std::filesystem;

StateStamp::File stamp_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {.exists = true,
          .mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
          .size = static_cast<int64_t>(st.st_size)};
}

// A linked worktree's "commondir" names the repository it shares (relative to its own git
// directory); a repository's own git directory is its common one.
fs::path common_dir(const fs::path& git_dir) {
  std::ifstream in(git_dir / "commondir");
  std::string line;
  if (!std::getline(in, line) || line.empty()) return git_dir;
  const fs::path named(line);
  return named.is_absolute() ? named : git_dir / named;
}

}  // namespace

StateStamp state_stamp(const std::string& git_dir) {
  const fs::path own(git_dir);
  const fs::path common = common_dir(own);
  StateStamp stamp;
  stamp.files.push_back(stamp_of(own / "HEAD"));
  stamp.files.push_back(stamp_of(own / "index"));
  stamp.files.push_back(stamp_of(common / "packed-refs"));
  // The branch HEAD names: "ref: refs/heads/<name>".
  std::ifstream head(own / "HEAD");
  std::string line;
  constexpr std::string_view kRef = "ref: ";
  if (std::getline(head, line) && line.starts_with(kRef)) {
    stamp.files.push_back(stamp_of(common / line.substr(kRef.size())));
  }
  return stamp;
}

}  // namespace watcher
