// The times and sizes of the files a workspace's git state hangs on besides its working files:
// its HEAD and index, and the ref its branch points through (loose or packed, in the repository
// the worktree shares). Two equal stamps, with no file event in between, mean a recompute would
// find what the last one found. Pure file-system reads; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace watcher {

struct StateStamp {
  struct File {
    bool exists = false;
    int64_t mtime_ns = 0;
    int64_t size = 0;
    bool operator==(const File&) const = default;
  };
  std::vector<File> files;
  bool operator==(const StateStamp&) const = default;
};

// `git_dir` is the workspace's own git directory.
StateStamp state_stamp(const std::string& git_dir);

}  // namespace watcher
