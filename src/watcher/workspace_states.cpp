#include "watcher/workspace_states.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "git/repository.h"
#include "support/unicode.h"
#include "watcher/path_prefix.h"

namespace watcher {

namespace fs = std::filesystem;

namespace {

constexpr const char* kEvent = "workspace:git";

}  // namespace

WorkspaceStates::WorkspaceStates(support::Emitter& emitter, project::Registry& registry,
                                 std::chrono::milliseconds index_quiet)
    : m_emitter(emitter), m_registry(registry), m_index_quiet(index_quiet) {}

bool WorkspaceStates::watch(const std::string& workspace_id, const std::string& folder,
                            std::optional<std::string> git_dir, bool events_complete) {
  return m_workspaces.with_locked([&](Workspaces& w) {
    auto found = w.watched.find(workspace_id);
    // Watching the same folder again (a project registered twice) keeps what the page was
    // already told, so an unchanged state is not announced a second time.
    if (found != w.watched.end() && found->second.root == folder) {
      found->second.git_dir = std::move(git_dir);
      found->second.events_complete = events_complete;
      return false;
    }
    WatchEntry entry{.root = folder,
                     .git_dir = std::move(git_dir),
                     .index_refresh_at = WatchClock::now() + m_index_quiet,
                     .events_complete = events_complete};
    // Counted for the sidebar before this watch: what the page was told then stands.
    auto counted = w.counted.find(workspace_id);
    if (counted != w.counted.end()) {
      if (counted->second.root == folder) entry.last = std::move(counted->second.last);
      w.counted.erase(counted);
    }
    w.watched.insert_or_assign(workspace_id, std::move(entry));
    return true;
  });
}

bool WorkspaceStates::is_watched(const std::string& workspace_id, const std::string& folder) const {
  return m_workspaces.with_locked([&](const Workspaces& w) {
    auto found = w.watched.find(workspace_id);
    return found != w.watched.end() && found->second.root == folder;
  });
}

std::optional<WatchEntry> WorkspaceStates::unwatch(const std::string& workspace_id) {
  return m_workspaces.with_locked([&](Workspaces& w) -> std::optional<WatchEntry> {
    w.counted.erase(workspace_id);
    auto found = w.watched.find(workspace_id);
    if (found == w.watched.end()) return std::nullopt;
    WatchEntry entry = std::move(found->second);
    w.watched.erase(found);
    return entry;
  });
}

void WorkspaceStates::set_active(const std::optional<std::string>& workspace_id) {
  m_workspaces.with_locked([&](Workspaces& w) { w.active = workspace_id; });
}

std::optional<git::DiffStat> WorkspaceStates::diff_stat_snapshot(
    const std::string& workspace_id) const {
  return m_workspaces.with_locked([&](const Workspaces& w) -> std::optional<git::DiffStat> {
    for (const auto* map : {&w.watched, &w.counted}) {
      auto found = map->find(workspace_id);
      if (found != map->end() && found->second.last) return found->second.last->diff_stat;
    }
    return std::nullopt;
  });
}

std::vector<std::string> WorkspaceStates::watched_ids() const {
  return m_workspaces.with_locked([](const Workspaces& w) {
    std::vector<std::string> ids;
    for (const auto& [id, entry] : w.watched) ids.push_back(id);
    return ids;
  });
}

void WorkspaceStates::recompute_and_emit(const std::string& workspace_id, Announce announce) {
  struct Start {
    std::string root;
    std::optional<std::string> git_dir;
    bool active = false;
    git::TrackedCounts counts;
    git::ReadGuard guard;
  };
  std::optional<Start> start = m_workspaces.with_locked([&](Workspaces& w) -> std::optional<Start> {
    auto found = w.watched.find(workspace_id);
    if (found == w.watched.end()) return std::nullopt;
    WatchEntry& entry = found->second;
    entry.changed = false;
    return Start{.root = entry.root,
                 .git_dir = entry.git_dir,
                 .active = w.active == workspace_id,
                 .counts = entry.counts,
                 .guard = entry.guard};
  });
  if (!start) return;
  // Taken before git looks, so a change made while it runs shows in the next comparison.
  std::optional<StateStamp> stamp;
  if (start->git_dir) stamp = state_stamp(*start->git_dir);

  // git run in a folder that is gone lists nothing, which would read as a clean checkout.
  std::optional<std::string> missing = missing_folder_error(start->root);
  git::WorkspaceState state;
  if (missing) {
    if (start->active) state.changes.emplace();
  } else {
    state = git::workspace_state(start->root, start->active, &start->counts, &start->guard);
  }
  GitPayload payload{.workspace_id = workspace_id,
                     .diff_stat = state.diff_stat,
                     .changes = std::move(state.changes),
                     .branch = std::move(state.branch),
                     .error = std::move(missing)};
  // Stored whether or not the payload changed; the registry writes only a differing branch.
  // A failed write is logged by the registry; the next recompute tries again.
  if (payload.branch) (void)m_registry.set_workspace_branch(workspace_id, *payload.branch);

  const bool announced = m_workspaces.with_locked([&](Workspaces& w) {
    auto found = w.watched.find(workspace_id);
    if (found == w.watched.end()) return false;  // unwatched meanwhile
    WatchEntry& entry = found->second;
    entry.stamp = std::move(stamp);
    entry.counts = std::move(start->counts);
    entry.guard = std::move(start->guard);
    // Its watches went with the folder: only the refresh can see it come back.
    if (payload.error) entry.events_complete = false;
    if (announce == Announce::WhenChanged && entry.last == payload) return false;
    entry.last = payload;
    return true;
  });
  if (announced) emit(payload);
}

std::optional<std::string> WorkspaceStates::map_path(const fs::path& changed) const {
  const std::string text = support::decode_lossy(changed.native());
  if (text.find("/node_modules/") != std::string::npos ||
      text.find("/target/") != std::string::npos) {
    return std::nullopt;
  }
  // Every git run that may refresh the index (status, diff) creates and removes index.lock, also
  // when it ends up writing nothing; were those paths counted, each recompute would trigger the
  // next one for ever. Nothing is lost by leaving lock files out: git's real writes end with the
  // lock renamed onto the file it guards (index, HEAD, a ref), and that path is reported.
  const bool lock_file = changed.filename().native().ends_with(".lock");
  return m_workspaces.with_locked([&](const Workspaces& w) -> std::optional<std::string> {
    if (lock_file && is_inside_git_dir(w, text)) return std::nullopt;
    const std::string* best = nullptr;
    size_t best_weight = 0;
    for (const auto& [id, entry] : w.watched) {
      std::optional<size_t> weight;
      if (folder_contains(entry.root, text)) weight = entry.root.size();
      if (entry.git_dir && folder_contains(*entry.git_dir, text)) {
        weight = std::max(weight.value_or(0), entry.git_dir->size());
      }
      if (weight && (!best || *weight > best_weight)) {
        best = &id;
        best_weight = *weight;
      }
    }
    if (!best) return std::nullopt;
    return *best;
  });
}

void WorkspaceStates::recompute_if_stale(const std::string& workspace_id, Coverage coverage) {
  struct Unchanged {
    std::string git_dir;
    StateStamp stamp;
  };
  // What may prove the recompute needless.
  std::optional<Unchanged> unchanged;
  const bool found = m_workspaces.with_locked([&](const Workspaces& w) {
    auto entry = w.watched.find(workspace_id);
    if (entry == w.watched.end()) return false;
    const WatchEntry& e = entry->second;
    if (e.events_complete && !e.changed && e.stamp && e.git_dir) {
      unchanged = Unchanged{.git_dir = *e.git_dir, .stamp = *e.stamp};
    }
    return true;
  });
  if (!found) return;
  if (coverage == Coverage::Complete && unchanged &&
      state_stamp(unchanged->git_dir) == unchanged->stamp) {
    return;
  }
  recompute_and_emit(workspace_id);
}

void WorkspaceStates::note_activity(const std::string& workspace_id) {
  m_workspaces.with_locked([&](Workspaces& w) {
    auto found = w.watched.find(workspace_id);
    if (found == w.watched.end()) return;
    found->second.changed = true;
    if (found->second.index_refresh_at) {
      found->second.index_refresh_at = WatchClock::now() + m_index_quiet;
    }
  });
}

std::optional<WatchClock::time_point> WorkspaceStates::next_index_refresh() const {
  return m_workspaces.with_locked([](const Workspaces& w) {
    std::optional<WatchClock::time_point> next;
    for (const auto& [id, entry] : w.watched) {
      if (entry.index_refresh_at && (!next || *entry.index_refresh_at < *next)) {
        next = entry.index_refresh_at;
      }
    }
    return next;
  });
}

void WorkspaceStates::refresh_due_indexes(WatchClock::time_point now) {
  struct Due {
    std::string id;
    std::string root;
    std::optional<std::string> git_dir;
  };
  const std::vector<Due> due = m_workspaces.with_locked([&](Workspaces& w) {
    std::vector<Due> out;
    for (auto& [id, entry] : w.watched) {
      if (!entry.index_refresh_at || *entry.index_refresh_at > now) continue;
      entry.index_refresh_at.reset();
      out.push_back({id, entry.root, entry.git_dir});
    }
    return out;
  });
  for (const Due& d : due) {
    std::error_code ec;
    if (d.git_dir && fs::exists(fs::path(*d.git_dir) / "index.lock", ec)) {
      m_workspaces.with_locked([&](Workspaces& w) {
        auto found = w.watched.find(d.id);
        if (found != w.watched.end() && found->second.root == d.root) {
          found->second.index_refresh_at = WatchClock::now() + m_index_quiet;
        }
      });
      continue;
    }
    git::refresh_index(d.root);
  }
}

void WorkspaceStates::count_one(const std::string& workspace_id, const std::string& folder) {
  enum class Seen { NotWatched, Watched, Announced };
  const Seen seen = m_workspaces.with_locked([&](const Workspaces& w) {
    auto found = w.watched.find(workspace_id);
    if (found == w.watched.end()) return Seen::NotWatched;
    return found->second.last ? Seen::Announced : Seen::Watched;
  });
  if (seen == Seen::Announced) return;  // announced meanwhile
  if (seen == Seen::Watched) return recompute_and_emit(workspace_id);

  std::optional<std::string> missing = missing_folder_error(folder);
  git::WorkspaceState state;
  if (!missing) state = git::workspace_state(folder, false);
  GitPayload payload{.workspace_id = workspace_id,
                     .diff_stat = state.diff_stat,
                     .branch = std::move(state.branch),
                     .error = std::move(missing)};
  const bool announced = m_workspaces.with_locked([&](Workspaces& w) {
    // Watched meanwhile: the watch's own recompute announces it.
    if (w.watched.contains(workspace_id)) return false;
    WatchEntry& counted = w.counted[workspace_id];
    if (counted.root == folder && counted.last == payload) return false;
    counted = WatchEntry{.root = folder, .last = payload};
    return true;
  });
  if (announced) emit(payload);
}

bool WorkspaceStates::is_inside_git_dir(const Workspaces& workspaces, std::string_view path) {
  for (const auto& piece : fs::path(path)) {
    if (piece == ".git") return true;
  }
  return std::any_of(workspaces.watched.begin(), workspaces.watched.end(), [&](const auto& item) {
    return item.second.git_dir && folder_contains(*item.second.git_dir, path);
  });
}

void WorkspaceStates::emit(const GitPayload& payload) {
  try {
    m_emitter.emit(kEvent, support::Json(payload));
  } catch (...) {
    // A page that cannot be told now is told at the next change.
  }
}

}  // namespace watcher
