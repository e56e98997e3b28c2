// Ports to the services whose libraries the commands do not link: the git
// watcher and the CI supervisor. The application fills each port with calls
// into the real service once it exists; the commands only see the functions.
//
// A port is registered in `Services` like the service itself, so a command
// that needs the watcher or the supervisor is refused while neither the
// service nor its port is there. Every function may be called from any
// thread; an empty function is a no-op (or an empty answer).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "git/changes.h"
#include "project/records.h"
#include "support/json/json.h"

namespace commands {

struct WatcherPort {
  std::function<void(const std::string& workspace_id, const std::string& folder)> watch;
  // `watch` whose git and folder watches run after the caller has returned.
  std::function<void(const std::string& workspace_id, const std::string& folder)> watch_soon;
  std::function<void(const std::string& workspace_id)> unwatch;
  std::function<void(const std::string& workspace_id)> recompute_and_emit;
  std::function<void(const std::optional<std::string>& workspace_id)> set_active;
  // The diff stat last announced for the workspace; none before the first. Runs no git.
  std::function<std::optional<git::DiffStat>(const std::string& workspace_id)> diff_stat_snapshot;
  // Has the counts of these workspaces (id, folder) computed off the caller's thread and
  // announced as workspace:git; returns at once.
  std::function<void(std::vector<std::pair<std::string, std::string>> missing)> count_soon;
};

// One sidebar status of the supervisor: the workspace's SessionPayload and
// PrPayload as their JSON objects.
struct SupervisorStatus {
  std::string workspace_id;
  support::Json session;
  support::Json pr;
};

struct SupervisorPort {
  std::function<void(const std::string& workspace_id)> poke;
  std::function<void()> poke_all;
  std::function<void()> reconcile_now;
  std::function<void(const std::string& workspace_id, project::AutofixMode mode)> note_autofix_mode;
  std::function<void(const std::optional<std::string>& workspace_id)> set_active;
  std::function<std::vector<SupervisorStatus>()> sidebar_snapshot;
};

}  // namespace commands
