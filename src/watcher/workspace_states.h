// The watcher's record of every watched workspace: its folders, the git state last announced for
// it and what its next recompute can skip; with the recompute that reads the state again, stores
// a branch that changed on disk in the registry, and announces it as `workspace:git` when it
// differs from the last announcement.
//
// Threads: every member may be called from any thread (the watcher's handle, its debounce,
// refresh and counting threads). The one lock, `m_workspaces`, is held for lookups and updates
// only: never while git runs, the registry stores a branch or the emitter is called, and no other
// lock is taken under it. (The watcher holds its notifier's lock over the calls that change which
// workspaces are watched, so what the notifier watches changes with them.) Two recomputes of one
// workspace may overlap; the one that stores last decides the stored payload, and the next
// recompute settles a stale one.
//
// Nothing here fails: git failures give zero counts, no file list or no branch. The emitter and
// the registry must outlive it.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/changes.h"
#include "project/registry.h"
#include "support/emitter.h"
#include "support/protected.h"
#include "watcher/git_payload.h"
#include "watcher/state_stamp.h"

namespace watcher {

using WatchClock = std::chrono::steady_clock;

struct WatchEntry {
  std::string root{};                    // the workspace folder as given to watch
  std::optional<std::string> git_dir{};  // absolute; none when git cannot tell
  std::optional<GitPayload> last{};      // the last payload emitted; none before the first
  // When the index refresh that follows a watch is due; none once it ran.
  std::optional<WatchClock::time_point> index_refresh_at{};
  // Both folders are watched whole, so every change to the working files shows as an event.
  bool events_complete = false;
  bool changed = true;                // a file event came since the last recompute began
  std::optional<StateStamp> stamp{};  // the git files as the last recompute began
  git::TrackedCounts counts{};        // the line counts of the last recompute, with their key
  git::ReadGuard guard{};             // what its git runs pass to start no configured command
};

// Whether a recompute announces a state equal to the last one announced.
enum class Announce {
  WhenChanged,
  // For a page that has just come to the workspace: it may have missed the last announcement
  // (loaded, or connected again, after it went out), and it learns the changed files only so.
  Always,
};

// Whether the folder watches have reported every change so far: none was lost to the system's
// watch limit.
enum class Coverage { Complete, Partial };

class WorkspaceStates {
 public:
  WorkspaceStates(support::Emitter& emitter, project::Registry& registry,
                  std::chrono::milliseconds index_quiet);
  WorkspaceStates(const WorkspaceStates&) = delete;
  WorkspaceStates& operator=(const WorkspaceStates&) = delete;

  // Records the workspace as watched, replacing an entry of the same id for another folder; true
  // when the entry is new (its index refresh is then due after `index_quiet`). The same id on the
  // same folder (a project registered twice) keeps what the page was already told, and so does a
  // workspace counted for the sidebar before this watch. Computes nothing.
  bool watch(const std::string& workspace_id, const std::string& folder,
             std::optional<std::string> git_dir, bool events_complete);

  // Whether the workspace is watched, and for this folder.
  bool is_watched(const std::string& workspace_id, const std::string& folder) const;

  // Forgets the workspace; its entry, so its folders can be unwatched, or none when it was not
  // watched.
  std::optional<WatchEntry> unwatch(const std::string& workspace_id);

  // Remembers the workspace on screen, whose recomputes carry its changed files.
  void set_active(const std::optional<std::string>& workspace_id);

  // The diff statistics last emitted for the workspace, watched or only counted; none when
  // nothing was emitted for it yet.
  std::optional<git::DiffStat> diff_stat_snapshot(const std::string& workspace_id) const;

  // The ids of the watched workspaces.
  std::vector<std::string> watched_ids() const;

  // Recomputes the workspace's git state and emits `workspace:git` when it changed (or always). An
  // id that is not watched (an unknown id, a quick chat) does nothing. A folder that is gone is
  // announced with its error, zero counts and no branch, and runs no git.
  void recompute_and_emit(const std::string& workspace_id,
                          Announce announce = Announce::WhenChanged);

  // The periodic refresh's recompute: skipped (no git run) when no file event came since the last
  // recompute, every change would have shown as one (its folders watched whole and `coverage`
  // complete), and the git files it hangs on are as they were then (see StateStamp); what only
  // git's own files outside the folders can change (a branch moved from another checkout) still
  // shows through the stamp.
  void recompute_if_stale(const std::string& workspace_id, Coverage coverage);

  // The watched workspace a changed path belongs to: the entry whose folder or git directory
  // contains it with the longest match (so a linked worktree's git directory, which lies inside
  // the main repository's, counts for the worktree). None for paths under "node_modules" or
  // "target" folders, for git's lock files (inside a ".git" folder or an entry's git directory)
  // and for paths outside every entry.
  std::optional<std::string> map_path(const std::filesystem::path& changed) const;

  // A file event of the workspace: a pending index refresh waits for `index_quiet` more.
  void note_activity(const std::string& workspace_id);

  // Refreshes the index of every workspace whose refresh is due at `now`, unless its index lock is
  // held (the user's git at work): that one is tried again after another quiet period.
  void refresh_due_indexes(WatchClock::time_point now);

  // The earliest pending index refresh.
  std::optional<WatchClock::time_point> next_index_refresh() const;

  // Counts for a sidebar row that had none: a watched workspace is recomputed (when nothing was
  // emitted for it yet); one not watched yet (or never, a quick chat) gets its state read and
  // announced when it differs from what was announced for it before.
  void count_one(const std::string& workspace_id, const std::string& folder);

 private:
  struct Workspaces {
    std::map<std::string, WatchEntry> watched;  // by workspace id
    // What was announced for workspaces counted before any watch: a later watch of the same
    // folder starts from it, so it is not announced twice.
    std::map<std::string, WatchEntry> counted;
    std::optional<std::string> active;  // the workspace on screen
  };

  static bool is_inside_git_dir(const Workspaces& workspaces, std::string_view path);
  void emit(const GitPayload& payload);

  support::Emitter& m_emitter;
  project::Registry& m_registry;
  const std::chrono::milliseconds m_index_quiet;
  support::Protected<Workspaces> m_workspaces;
};

}  // namespace watcher
