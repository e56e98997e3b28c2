// The git watcher: keeps every watched workspace's diff statistics and branch current, and the
// list of changed files of the workspace on screen, announcing each change as `workspace:git`.
//
// A notifier reports changed paths under every workspace folder and its git directory; the
// debounce thread ("gk-git-debounce") maps them to workspaces and recomputes each affected one
// once the paths have been quiet for `Timing::quiet` (300 ms); the refresh thread
// ("gk-git-refresh") recomputes every watched workspace every `Timing::refresh` (45 s), its first
// sleep coming before its first round; a round runs git only for the workspaces that may have
// changed unseen (recompute_if_stale). A recompute runs git with no watcher lock held, stores a
// branch that changed on disk in the registry, and emits only when the payload differs from the
// last one emitted for that workspace.
//
// Our git runs never write the index, so one that a checkout wrote in the same second as its
// files would make every later run re-read every file. The refresh thread therefore refreshes each
// workspace's index once after it is watched, when it has had no file events for
// `Timing::index_quiet`, and never while the index lock is held.
//
// Threads: every public member may be called from any thread. Locks, in the order they nest:
// entries, then active (recompute); entries, then notifier (unwatch); stop, then entries (the
// refresh thread's wait). `watch` takes the notifier lock and releases it before it takes the
// entries lock, and that before the stop lock; watch, unwatch and watch_soon's deferred part hold
// the watch lock outside all of these. The registry's lock is taken (by
// set_workspace_branch) with no watcher lock held. Two recomputes of one workspace may overlap;
// the one that stores last decides the stored payload, and the next recompute settles a stale one.
//
// Nothing here fails after `open`: a folder that cannot be watched is still recomputed by the
// refresh and by explicit calls, and git failures give zero counts, no file list or no branch.
// The emitter and the registry must outlive the watcher.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "git/changes.h"
#include "project/registry.h"
#include "support/channel.h"
#include "support/emitter.h"
#include "support/result.h"
#include "watcher/git_payload.h"
#include "watcher/notifier.h"
#include "watcher/state_stamp.h"

namespace watcher {

struct Timing {
  std::chrono::milliseconds quiet{300};
  std::chrono::milliseconds refresh{45'000};
  // How long a newly watched workspace must go without file events before its index is refreshed.
  std::chrono::milliseconds index_quiet{2'000};
};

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

using PathSender = support::Unbounded<std::filesystem::path>::Sender;
using PathReceiver = support::Unbounded<std::filesystem::path>::Receiver;

// Whether a recompute announces a state equal to the last one announced.
enum class Announce {
  WhenChanged,
  // For a page that has just come to the workspace: it may have missed the last announcement
  // (loaded, or connected again, after it went out), and it learns the changed files only so.
  Always,
};

// The state shared by the watcher's handle and its threads.
class Inner {
 public:
  Inner(support::Emitter& emitter, project::Registry& registry);
  Inner(const Inner&) = delete;
  Inner& operator=(const Inner&) = delete;

  // Recomputes the workspace's git state and emits `workspace:git` when it changed (or always). An
  // id that is not watched (an unknown id, a quick chat) does nothing. A folder that is gone is
  // announced with its error, zero counts and no branch, and runs no git.
  void recompute_and_emit(const std::string& workspace_id,
                          Announce announce = Announce::WhenChanged);

  // The periodic refresh's recompute: skipped (no git run) when no file event came since the last
  // recompute, every change would have shown as one, and the git files it hangs on are as they
  // were then (see StateStamp); what only git's own files outside the folders can change (a
  // branch moved from another checkout) still shows through the stamp.
  void recompute_if_stale(const std::string& workspace_id);

  // The watched workspace a changed path belongs to: the entry whose folder or git directory
  // contains it with the longest match (so a linked worktree's git directory, which lies inside
  // the main repository's, counts for the worktree). None for paths under "node_modules" or
  // "target" folders, for git's lock files (inside a ".git" folder or an entry's git directory)
  // and for paths outside every entry.
  std::optional<std::string> map_path(const std::filesystem::path& changed) const;

  // A file event of the workspace: a pending index refresh waits for `index_quiet` more.
  void note_activity(const std::string& workspace_id);

  // Refreshes the index of every workspace whose refresh is due at `now`, unless its index lock is
  // held (the user's git at work): that one is tried again after another quiet period. Runs git
  // with no lock held.
  void refresh_due_indexes(WatchClock::time_point now);

  // The earliest pending index refresh.
  std::optional<WatchClock::time_point> next_index_refresh() const;

  // Counts for a sidebar row that had none: a watched workspace is recomputed (when nothing was
  // emitted for it yet); one not watched yet (or never, a quick chat) gets its state read and
  // announced when it differs from what was announced for it before. Runs git with no lock held.
  void count_one(const std::string& workspace_id, const std::string& folder);

 private:
  friend class GitWatcher;

  bool is_inside_git_dir_locked(std::string_view path) const;  // m_entries_mutex held

  support::Emitter& m_emitter;
  project::Registry& m_registry;
  std::chrono::milliseconds m_index_quiet{2'000};

  std::mutex m_notifier_mutex;
  std::unique_ptr<Notifier> m_notifier;  // guarded by m_notifier_mutex; none once shut down

  mutable std::mutex m_entries_mutex;
  std::map<std::string, WatchEntry> m_entries;  // guarded by m_entries_mutex; by workspace id
  // What was announced for workspaces counted before any watch (guarded by m_entries_mutex): a
  // later watch of the same folder starts from it, so it is not announced twice.
  std::map<std::string, WatchEntry> m_unwatched;

  std::mutex m_active_mutex;
  std::optional<std::string> m_active;  // guarded by m_active_mutex
};

// The debounce thread's body: collects the workspaces of incoming paths and recomputes them once
// no path has arrived for `quiet`; ends when the queue closes, dropping what is pending.
void debounce_loop(std::shared_ptr<Inner> inner, PathReceiver paths,
                   std::chrono::milliseconds quiet);

class GitWatcher {
 public:
  // Creates the notifier and starts the debounce and refresh threads. "create filesystem
  // watcher: {reason}" or "failed to spawn thread: {reason}".
  [[nodiscard]] static support::Result<std::unique_ptr<GitWatcher>> open(
      support::Emitter& emitter, project::Registry& registry, Timing timing = {});

  // Stops the threads; recomputes under way finish first.
  ~GitWatcher();
  GitWatcher(const GitWatcher&) = delete;
  GitWatcher& operator=(const GitWatcher&) = delete;

  // Watches the folder and its git directory (failures ignored), records the workspace
  // (replacing an entry of the same id for another folder) and computes its state, emitting it
  // unless it equals what was last emitted for the same id and folder.
  void watch(const std::string& workspace_id, const std::string& folder);

  // `watch` for a caller that must not wait for it (a new worktree's command answers first): the
  // workspace is recorded now, without running git; its folders' watches and its first state
  // follow on a counting thread, ahead of the sidebar's counts. A workspace unwatched (or watched
  // for another folder) before then is left alone.
  void watch_soon(const std::string& workspace_id, const std::string& folder);

  // Forgets the workspace and stops watching its folders. An unknown id does nothing.
  void unwatch(const std::string& workspace_id);

  // Remembers the workspace on screen; for an id, recomputes it at once (with its file list) and
  // announces its state even when it is the one announced last.
  void set_active(const std::optional<std::string>& workspace_id);

  // The diff statistics last emitted for the workspace; none when nothing was emitted for it yet.
  // Never runs git, so the sidebar never waits for it.
  std::optional<git::DiffStat> diff_stat_snapshot(const std::string& workspace_id) const;

  // Asks for the counts of workspaces that had none (`diff_stat_snapshot` answered none); they
  // are computed by the counting threads, at most kCountThreads at once, and arrive as
  // `workspace:git`. Returns at once; a workspace already waiting is not queued twice.
  struct CountRequest {
    std::string workspace_id;
    std::string folder;
    bool watch = false;  // the rest of a watch_soon, not a count
  };
  static constexpr size_t kCountThreads = 4;
  void count_soon(std::vector<CountRequest> requests);

  Inner& inner() { return *m_inner; }
  void recompute_and_emit(const std::string& workspace_id) {
    m_inner->recompute_and_emit(workspace_id);
  }

  // The inotify watches in use, one per directory watched.
  std::size_t watch_count() const;

 private:
  GitWatcher(std::shared_ptr<Inner> inner, Timing timing);
  void refresh_loop();
  // Records the workspace's entry; true when it is new (its index refresh is then pending).
  bool record(const std::string& workspace_id, const std::string& folder,
              const std::optional<std::string>& git_dir, bool events_complete);
  // Watches the folder and its git directory; true when both are watched whole (every change to
  // the working files then shows as an event). Takes the notifier lock.
  bool watch_folders(const std::string& folder, const std::optional<std::string>& git_dir);
  // The deferred part of watch_soon.
  void finish_watch(const std::string& workspace_id, const std::string& folder);
  void wake_refresh();

  // Held by watch, unwatch and the deferred part of watch_soon over their bookkeeping (the
  // notifier's watches and the entry), so a deferred watch never follows the unwatch of its
  // workspace. Taken before the entries and notifier locks; never held while git runs.
  std::mutex m_watch_mutex;

  const std::shared_ptr<Inner> m_inner;
  const Timing m_timing;

  // Taken before the entries lock where both are held (the refresh thread's wait).
  std::mutex m_stop_mutex;
  std::condition_variable m_stop_changed;
  bool m_stopping = false;  // guarded by m_stop_mutex
  bool m_woken = false;     // guarded by m_stop_mutex; a new index refresh is pending

  void count_loop();

  std::mutex m_count_mutex;
  std::condition_variable m_count_changed;
  std::deque<CountRequest> m_count_queue;  // guarded by m_count_mutex
  std::set<std::string> m_count_queued;    // guarded by m_count_mutex; ids waiting or running
  bool m_count_stopping = false;           // guarded by m_count_mutex

  std::thread m_debounce;
  std::thread m_refresh;
  std::vector<std::thread> m_counters;
};

}  // namespace watcher
