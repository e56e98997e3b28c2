#include "watcher/git_watcher.h"

#include <pthread.h>

#include <algorithm>
#include <set>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "git/repository.h"

namespace watcher {

namespace fs = std::filesystem;

namespace {

// Watches the folder and its git directory; true when both are watched whole, so every change to
// the working files shows as an event. None once the watcher shuts down.
bool watch_folders(Notifier* notifier, const std::string& folder,
                   const std::optional<std::string>& git_dir) {
  if (notifier == nullptr) return false;
  // A folder that cannot be watched is still refreshed periodically.
  const bool folder_watched = notifier->watch(folder).has_value();
  return folder_watched && git_dir && notifier->watch(*git_dir).has_value();
}

}  // namespace

void debounce_loop(WorkspaceStates& states, PathReceiver paths, std::chrono::milliseconds quiet) {
  std::set<std::string> pending;
  auto note = [&](const fs::path& path) {
    if (auto id = states.map_path(path)) {
      states.note_activity(*id);
      pending.insert(std::move(*id));
    }
  };
  for (;;) {
    std::optional<fs::path> first = paths.recv();
    if (!first) return;
    note(*first);
    // Every path, even one outside all workspaces, restarts the quiet period.
    for (;;) {
      auto next = paths.recv_for(quiet);
      if (std::holds_alternative<support::chan::Timeout>(next)) break;
      if (std::holds_alternative<support::chan::Closed>(next)) return;
      note(std::get<fs::path>(next));
    }
    for (const std::string& id : pending) states.recompute_and_emit(id);
    pending.clear();
  }
}

support::Result<std::unique_ptr<GitWatcher>> GitWatcher::open(support::Emitter& emitter,
                                                              project::Registry& registry,
                                                              Timing timing) {
  auto [sender, receiver] = support::Unbounded<fs::path>::channel();
  auto notifier = Notifier::open([sender](std::vector<fs::path> paths) {
    // A send fails only once the debounce thread has ended; the rest are still tried.
    for (fs::path& path : paths) (void)sender.send(std::move(path));
  });
  // From here on the notifier's handler holds the only sender, so dropping the notifier ends the
  // debounce thread.
  { auto drop = std::move(sender); }
  if (!notifier) return support::fail(notifier.error());

  std::unique_ptr<GitWatcher> watcher(
      new GitWatcher(emitter, registry, std::move(*notifier), timing));
  GitWatcher* raw = watcher.get();
  try {
    watcher->m_debounce = std::thread(
        [raw, quiet = timing.quiet](PathReceiver paths) {
          ::pthread_setname_np(::pthread_self(), "gk-git-debounce");
          debounce_loop(raw->m_states, std::move(paths), quiet);
        },
        std::move(receiver));
    watcher->m_refresh = std::thread([raw] {
      ::pthread_setname_np(::pthread_self(), "gk-git-refresh");
      raw->refresh_loop();
    });
    for (size_t i = 0; i < kCountThreads; ++i) {
      watcher->m_counters.emplace_back([raw] {
        ::pthread_setname_np(::pthread_self(), "gk-git-count");
        raw->count_loop();
      });
    }
  } catch (const std::system_error& e) {
    return support::fail(std::string("failed to spawn thread: ") + e.what());
  }
  return watcher;
}

GitWatcher::GitWatcher(support::Emitter& emitter, project::Registry& registry,
                       std::unique_ptr<Notifier> notifier, Timing timing)
    : m_timing(timing),
      m_states(emitter, registry, timing.index_quiet),
      m_notifier(std::move(notifier)) {}

GitWatcher::~GitWatcher() {
  m_refresh_wake.with_locked([](RefreshWake& wake) { wake.stopping = true; });
  m_refresh_woken.notify_all();
  m_count_work.with_locked([](CountWork& work) {
    work.stopping = true;
    work.watches.clear();
    work.waiting.clear();
  });
  m_count_changed.notify_all();
  for (std::thread& counter : m_counters) {
    if (counter.joinable()) counter.join();
  }
  if (m_refresh.joinable()) m_refresh.join();
  std::unique_ptr<Notifier> notifier =
      m_notifier.with_locked([](std::unique_ptr<Notifier>& n) { return std::move(n); });
  notifier.reset();  // joins the notifier thread and drops the queue's sender
  if (m_debounce.joinable()) m_debounce.join();
}

void GitWatcher::refresh_loop() {
  auto next_round = WatchClock::now() + m_timing.refresh;
  for (;;) {
    // Read before the wait: a workspace watched after this sets `index_pending`, which ends the
    // wait, so its refresh is never slept through.
    auto deadline = next_round;
    if (auto index = m_states.next_index_refresh()) deadline = std::min(deadline, *index);
    {
      auto wake = m_refresh_wake.lock();
      wake.wait_until(m_refresh_woken, deadline,
                      [](const RefreshWake& w) { return w.stopping || w.index_pending; });
      if (wake->stopping) return;
      wake->index_pending = false;
    }
    m_states.refresh_due_indexes(WatchClock::now());
    if (WatchClock::now() < next_round) continue;
    for (const std::string& id : m_states.watched_ids()) {
      if (m_refresh_wake.with_locked([](const RefreshWake& w) { return w.stopping; })) return;
      const Coverage coverage = m_notifier.with_locked([](const std::unique_ptr<Notifier>& n) {
        return n && n->limit_hits() == 0 ? Coverage::Complete : Coverage::Partial;
      });
      m_states.recompute_if_stale(id, coverage);
    }
    next_round = WatchClock::now() + m_timing.refresh;
  }
}

void GitWatcher::wake_refresh() {
  m_refresh_wake.with_locked([](RefreshWake& wake) { wake.index_pending = true; });
  m_refresh_woken.notify_all();
}

void GitWatcher::watch(const std::string& workspace_id, const std::string& folder) {
  std::optional<std::string> git_dir = git::resolve_git_dir(folder);
  const bool fresh = m_notifier.with_locked([&](std::unique_ptr<Notifier>& notifier) {
    return m_states.watch(workspace_id, folder, git_dir,
                          watch_folders(notifier.get(), folder, git_dir));
  });
  if (fresh) wake_refresh();
  m_states.recompute_and_emit(workspace_id);
}

void GitWatcher::watch_soon(const std::string& workspace_id, const std::string& folder) {
  // Recorded under the notifier's lock, as every change to what is watched is, so that a deferred
  // part still under way for this id cannot put back an entry for another folder.
  const bool fresh = m_notifier.with_locked([&](const std::unique_ptr<Notifier>&) {
    // Until its folders are watched, the refresh recomputes it like a folder that cannot be.
    return m_states.watch(workspace_id, folder, std::nullopt, false);
  });
  if (fresh) wake_refresh();
  const bool queued = m_count_work.with_locked([&](CountWork& work) {
    if (work.stopping) return false;
    work.watches.push_back(CountRequest{.workspace_id = workspace_id, .folder = folder});
    return true;
  });
  if (queued) m_count_changed.notify_one();
}

void GitWatcher::finish_watch(const std::string& workspace_id, const std::string& folder) {
  std::optional<std::string> git_dir = git::resolve_git_dir(folder);
  // Checked and watched under the notifier's lock, which unwatch holds too: an unwatch either
  // finds the folders watched and unwatches them, or comes first and leaves nothing to watch.
  const bool watched = m_notifier.with_locked([&](std::unique_ptr<Notifier>& notifier) {
    if (!m_states.is_watched(workspace_id, folder)) return false;
    (void)m_states.watch(workspace_id, folder, git_dir,
                         watch_folders(notifier.get(), folder, git_dir));
    return true;
  });
  if (watched) m_states.recompute_and_emit(workspace_id);
}

void GitWatcher::unwatch(const std::string& workspace_id) {
  m_notifier.with_locked([&](std::unique_ptr<Notifier>& notifier) {
    std::optional<WatchEntry> entry = m_states.unwatch(workspace_id);
    if (!entry || !notifier) return;
    notifier->unwatch(entry->root);
    if (entry->git_dir) notifier->unwatch(*entry->git_dir);
  });
}

void GitWatcher::set_active(const std::optional<std::string>& workspace_id) {
  m_states.set_active(workspace_id);
  if (workspace_id) m_states.recompute_and_emit(*workspace_id, Announce::Always);
}

std::optional<git::DiffStat> GitWatcher::diff_stat_snapshot(const std::string& workspace_id) const {
  return m_states.diff_stat_snapshot(workspace_id);
}

void GitWatcher::count_soon(std::vector<CountRequest> requests) {
  const bool queued = m_count_work.with_locked([&](CountWork& work) {
    if (work.stopping) return false;
    for (CountRequest& request : requests) {
      if (!work.queued.insert(request.workspace_id).second) continue;
      work.waiting.push_back(std::move(request));
    }
    return true;
  });
  if (queued) m_count_changed.notify_all();
}

void GitWatcher::count_loop() {
  for (;;) {
    CountRequest request;
    bool watch = false;
    {
      auto work = m_count_work.lock();
      work.wait(m_count_changed, [](const CountWork& w) {
        return w.stopping || !w.watches.empty() || !w.waiting.empty();
      });
      if (work->stopping) return;
      watch = !work->watches.empty();
      std::deque<CountRequest>& from = watch ? work->watches : work->waiting;
      request = std::move(from.front());
      from.pop_front();
    }
    if (watch) {
      finish_watch(request.workspace_id, request.folder);
      continue;
    }
    m_states.count_one(request.workspace_id, request.folder);
    m_count_work.with_locked([&](CountWork& work) { work.queued.erase(request.workspace_id); });
  }
}

std::size_t GitWatcher::watch_count() const {
  return m_notifier.with_locked([](const std::unique_ptr<Notifier>& notifier) -> std::size_t {
    return notifier ? notifier->watch_count() : 0;
  });
}

}  // namespace watcher
