// `WatchControl`: the git watcher as the services above it drive it. `GitWatcher` implements it;
// a test fakes it. Every function may be called from any thread, returns without waiting for
// more than the watcher's own git runs (the `_soon` ones not even for those) and never fails.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "git/changes.h"

namespace watcher {

// A workspace whose counts are to be computed off the caller's thread.
struct CountRequest {
  std::string workspace_id;
  std::string folder;
};

class WatchControl {
 public:
  virtual ~WatchControl() = default;

  // Watches the workspace's folder and announces its state.
  virtual void watch(const std::string& workspace_id, const std::string& folder) = 0;
  // `watch` whose git runs and folder watches happen after the caller has returned.
  virtual void watch_soon(const std::string& workspace_id, const std::string& folder) = 0;
  virtual void unwatch(const std::string& workspace_id) = 0;
  // Recomputes the workspace now and announces it if it changed.
  virtual void recompute_and_emit(const std::string& workspace_id) = 0;
  // The workspace on screen (none: no workspace).
  virtual void set_active(const std::optional<std::string>& workspace_id) = 0;
  // The diff statistics last announced for the workspace; none before the first. Runs no git.
  virtual std::optional<git::DiffStat> diff_stat_snapshot(
      const std::string& workspace_id) const = 0;
  // Has these workspaces counted off the caller's thread and announced as workspace:git.
  virtual void count_soon(std::vector<CountRequest> requests) = 0;
};

}  // namespace watcher
