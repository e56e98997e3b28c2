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
// Threads: every public member may be called from any thread. The state is held in parts, each
// reachable only under its own lock (support::Protected): the record of the workspaces
// (WorkspaceStates), the notifier, what wakes the refresh thread and the counting threads' queue.
// Two locks are held at once only under the notifier's (`m_notifier`'s): the notifier's own, and
// the record's wherever what is watched changes (watch, both parts of watch_soon, unwatch), so the
// notifier's watches and the record's entries change together and a deferred watch never follows
// the unwatch of its workspace. Nothing takes the notifier's lock under another, git never runs
// under it, and no other two of these locks are ever held at once. The registry's lock is taken
// (by set_workspace_branch) with no watcher lock held.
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
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "git/changes.h"
#include "project/registry.h"
#include "support/channel.h"
#include "support/emitter.h"
#include "support/protected.h"
#include "support/result.h"
#include "watcher/notifier.h"
#include "watcher/watch_control.h"
#include "watcher/workspace_states.h"

namespace watcher {

struct Timing {
  std::chrono::milliseconds quiet{300};
  std::chrono::milliseconds refresh{45'000};
  // How long a newly watched workspace must go without file events before its index is refreshed.
  std::chrono::milliseconds index_quiet{2'000};
};

using PathSender = support::Unbounded<std::filesystem::path>::Sender;
using PathReceiver = support::Unbounded<std::filesystem::path>::Receiver;

// The debounce thread's body: collects the workspaces of incoming paths and recomputes them once
// no path has arrived for `quiet`; ends when the queue closes, dropping what is pending.
void debounce_loop(WorkspaceStates& states, PathReceiver paths, std::chrono::milliseconds quiet);

class GitWatcher final : public WatchControl {
 public:
  // Creates the notifier and starts the debounce and refresh threads. "create filesystem
  // watcher: {reason}" or "failed to spawn thread: {reason}".
  [[nodiscard]] static support::Result<std::unique_ptr<GitWatcher>> open(
      support::Emitter& emitter, project::Registry& registry, Timing timing = {});

  // Stops the threads; recomputes under way finish first.
  ~GitWatcher() override;
  GitWatcher(const GitWatcher&) = delete;
  GitWatcher& operator=(const GitWatcher&) = delete;

  // Watches the folder and its git directory (failures ignored), records the workspace
  // (replacing an entry of the same id for another folder) and computes its state, emitting it
  // unless it equals what was last emitted for the same id and folder.
  void watch(const std::string& workspace_id, const std::string& folder) override;

  // `watch` for a caller that must not wait for it (a new worktree's command answers first): the
  // workspace is recorded now, without running git; its folders' watches and its first state
  // follow on a counting thread, ahead of the sidebar's counts. A workspace unwatched (or watched
  // for another folder) before then is left alone.
  void watch_soon(const std::string& workspace_id, const std::string& folder) override;

  // Forgets the workspace and stops watching its folders. An unknown id does nothing.
  void unwatch(const std::string& workspace_id) override;

  // Remembers the workspace on screen; for an id, recomputes it at once (with its file list) and
  // announces its state even when it is the one announced last.
  void set_active(const std::optional<std::string>& workspace_id) override;

  // The diff statistics last emitted for the workspace; none when nothing was emitted for it yet.
  // Never runs git, so the sidebar never waits for it.
  std::optional<git::DiffStat> diff_stat_snapshot(const std::string& workspace_id) const override;

  // Asks for the counts of workspaces that had none (`diff_stat_snapshot` answered none); they
  // are computed by the counting threads, at most kCountThreads at once, and arrive as
  // `workspace:git`. Returns at once; a workspace already waiting is not queued twice.
  static constexpr size_t kCountThreads = 4;
  void count_soon(std::vector<CountRequest> requests) override;

  // The record of the workspaces the threads work on (the paths a test maps, say).
  WorkspaceStates& states() { return m_states; }
  void recompute_and_emit(const std::string& workspace_id) override {
    m_states.recompute_and_emit(workspace_id);
  }

  // The inotify watches in use, one per directory watched.
  std::size_t watch_count() const;

 private:
  GitWatcher(support::Emitter& emitter, project::Registry& registry,
             std::unique_ptr<Notifier> notifier, Timing timing);
  void refresh_loop();
  // The deferred part of watch_soon.
  void finish_watch(const std::string& workspace_id, const std::string& folder);
  // A workspace newly watched has its index refresh to come.
  void wake_refresh();
  void count_loop();

  const Timing m_timing;
  WorkspaceStates m_states;

  // The folders' inotify watches; none once the watcher shuts down. Its lock is held over the
  // record's wherever a workspace's watches and its entry change (see Threads above).
  support::Protected<std::unique_ptr<Notifier>> m_notifier;

  // What ends the refresh thread's wait before its deadline.
  struct RefreshWake {
    bool stopping = false;
    bool index_pending = false;  // a newly watched workspace has its index refresh to come
  };
  support::Protected<RefreshWake> m_refresh_wake;
  std::condition_variable m_refresh_woken;

  // The counting threads' work.
  struct CountWork {
    std::deque<CountRequest> watches;  // the deferred parts of watch_soon, taken before any count
    std::deque<CountRequest> waiting;
    std::set<std::string> queued;  // ids waiting or running
    bool stopping = false;
  };
  support::Protected<CountWork> m_count_work;
  std::condition_variable m_count_changed;

  std::thread m_debounce;
  std::thread m_refresh;
  std::vector<std::thread> m_counters;
};

}  // namespace watcher
