#include "watcher/git_watcher.h"

#include <pthread.h>

#include <algorithm>
#include <set>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "git/repository.h"
#include "support/unicode.h"
#include "watcher/path_prefix.h"

namespace watcher {

namespace fs = std::filesystem;

namespace {

constexpr const char* kEvent = "workspace:git";

}  // namespace

Inner::Inner(support::Emitter& emitter, project::Registry& registry)
    : m_emitter(emitter), m_registry(registry) {}

void Inner::recompute_and_emit(const std::string& workspace_id, Announce announce) {
  std::string root;
  std::optional<std::string> git_dir;
  bool active = false;
  git::TrackedCounts counts;
  git::ReadGuard guard;
  {
    std::lock_guard entries(m_entries_mutex);
    auto found = m_entries.find(workspace_id);
    if (found == m_entries.end()) return;
    {
      std::lock_guard active_lock(m_active_mutex);
      active = m_active == workspace_id;
    }
    WatchEntry& entry = found->second;
    root = entry.root;
    git_dir = entry.git_dir;
    entry.changed = false;
    counts = entry.counts;
    guard = entry.guard;
  }
  // Taken before git looks, so a change made while it runs shows in the next comparison.
  std::optional<StateStamp> stamp;
  if (git_dir) stamp = state_stamp(*git_dir);

  // git run in a folder that is gone lists nothing, which would read as a clean checkout.
  std::optional<std::string> missing = missing_folder_error(root);
  git::WorkspaceState state;
  if (missing) {
    if (active) state.changes.emplace();
  } else {
    state = git::workspace_state(root, active, &counts, &guard);
  }
  GitPayload payload{.workspace_id = workspace_id,
                     .diff_stat = state.diff_stat,
                     .changes = std::move(state.changes),
                     .branch = std::move(state.branch),
                     .error = std::move(missing)};
  // Stored whether or not the payload changed; the registry writes only a differing branch.
  // A failed write is logged by the registry; the next recompute tries again.
  if (payload.branch) (void)m_registry.set_workspace_branch(workspace_id, *payload.branch);

  {
    std::lock_guard entries(m_entries_mutex);
    auto found = m_entries.find(workspace_id);
    if (found == m_entries.end()) return;  // unwatched meanwhile
    found->second.stamp = std::move(stamp);
    found->second.counts = std::move(counts);
    found->second.guard = std::move(guard);
    // Its watches went with the folder: only the refresh can see it come back.
    if (payload.error) found->second.events_complete = false;
    if (announce == Announce::WhenChanged && found->second.last == payload) return;
    found->second.last = payload;
  }
  try {
    m_emitter.emit(kEvent, support::Json(payload));
  } catch (...) {
    // A page that cannot be told now is told at the next change.
  }
}

std::optional<std::string> Inner::map_path(const fs::path& changed) const {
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
  std::lock_guard entries(m_entries_mutex);
  if (lock_file && is_inside_git_dir_locked(text)) return std::nullopt;
  const std::string* best = nullptr;
  size_t best_weight = 0;
  for (const auto& [id, entry] : m_entries) {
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
}

void Inner::recompute_if_stale(const std::string& workspace_id) {
  std::optional<std::string> git_dir;
  std::optional<StateStamp> stamp;
  {
    std::lock_guard entries(m_entries_mutex);
    auto found = m_entries.find(workspace_id);
    if (found == m_entries.end()) return;
    const WatchEntry& entry = found->second;
    if (entry.events_complete && !entry.changed && entry.stamp && entry.git_dir) {
      git_dir = entry.git_dir;
      stamp = entry.stamp;
    }
  }
  bool complete = false;
  {
    std::lock_guard lock(m_notifier_mutex);
    complete = m_notifier && m_notifier->limit_hits() == 0;
  }
  if (complete && stamp && state_stamp(*git_dir) == *stamp) return;
  recompute_and_emit(workspace_id);
}

void Inner::note_activity(const std::string& workspace_id) {
  std::lock_guard entries(m_entries_mutex);
  auto found = m_entries.find(workspace_id);
  if (found == m_entries.end()) return;
  found->second.changed = true;
  if (found->second.index_refresh_at) {
    found->second.index_refresh_at = WatchClock::now() + m_index_quiet;
  }
}

std::optional<WatchClock::time_point> Inner::next_index_refresh() const {
  std::lock_guard entries(m_entries_mutex);
  std::optional<WatchClock::time_point> next;
  for (const auto& [id, entry] : m_entries) {
    if (entry.index_refresh_at && (!next || *entry.index_refresh_at < *next)) {
      next = entry.index_refresh_at;
    }
  }
  return next;
}

void Inner::refresh_due_indexes(WatchClock::time_point now) {
  struct Due {
    std::string id;
    std::string root;
    std::optional<std::string> git_dir;
  };
  std::vector<Due> due;
  {
    std::lock_guard entries(m_entries_mutex);
    for (auto& [id, entry] : m_entries) {
      if (!entry.index_refresh_at || *entry.index_refresh_at > now) continue;
      entry.index_refresh_at.reset();
      due.push_back({id, entry.root, entry.git_dir});
    }
  }
  for (const Due& d : due) {
    std::error_code ec;
    if (d.git_dir && fs::exists(fs::path(*d.git_dir) / "index.lock", ec)) {
      std::lock_guard entries(m_entries_mutex);
      auto found = m_entries.find(d.id);
      if (found != m_entries.end() && found->second.root == d.root) {
        found->second.index_refresh_at = WatchClock::now() + m_index_quiet;
      }
      continue;
    }
    git::refresh_index(d.root);
  }
}

void Inner::count_one(const std::string& workspace_id, const std::string& folder) {
  bool watched = false;
  {
    std::lock_guard entries(m_entries_mutex);
    auto found = m_entries.find(workspace_id);
    if (found != m_entries.end()) {
      if (found->second.last) return;  // announced meanwhile
      watched = true;
    }
  }
  if (watched) return recompute_and_emit(workspace_id);

  std::optional<std::string> missing = missing_folder_error(folder);
  git::WorkspaceState state;
  if (!missing) state = git::workspace_state(folder, false);
  GitPayload payload{.workspace_id = workspace_id,
                     .diff_stat = state.diff_stat,
                     .branch = std::move(state.branch),
                     .error = std::move(missing)};
  {
    std::lock_guard entries(m_entries_mutex);
    // Watched meanwhile: the watch's own recompute announces it.
    if (m_entries.contains(workspace_id)) return;
    WatchEntry& counted = m_unwatched[workspace_id];
    if (counted.root == folder && counted.last == payload) return;
    counted = WatchEntry{.root = folder, .last = payload};
  }
  try {
    m_emitter.emit(kEvent, support::Json(payload));
  } catch (...) {
    // A page that cannot be told now is told at the next change.
  }
}

bool Inner::is_inside_git_dir_locked(std::string_view path) const {
  for (const auto& piece : fs::path(path)) {
    if (piece == ".git") return true;
  }
  return std::any_of(m_entries.begin(), m_entries.end(), [&](const auto& item) {
    return item.second.git_dir && folder_contains(*item.second.git_dir, path);
  });
}

void debounce_loop(std::shared_ptr<Inner> inner, PathReceiver paths,
                   std::chrono::milliseconds quiet) {
  std::set<std::string> pending;
  auto note = [&](const fs::path& path) {
    if (auto id = inner->map_path(path)) {
      inner->note_activity(*id);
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
    for (const std::string& id : pending) inner->recompute_and_emit(id);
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

  auto inner = std::make_shared<Inner>(emitter, registry);
  inner->m_notifier = std::move(*notifier);
  inner->m_index_quiet = timing.index_quiet;
  std::unique_ptr<GitWatcher> watcher(new GitWatcher(inner, timing));
  try {
    watcher->m_debounce = std::thread(
        [inner, quiet = timing.quiet](PathReceiver paths) {
          ::pthread_setname_np(::pthread_self(), "gk-git-debounce");
          debounce_loop(inner, std::move(paths), quiet);
        },
        std::move(receiver));
    watcher->m_refresh = std::thread([raw = watcher.get()] {
      ::pthread_setname_np(::pthread_self(), "gk-git-refresh");
      raw->refresh_loop();
    });
    for (size_t i = 0; i < kCountThreads; ++i) {
      watcher->m_counters.emplace_back([raw = watcher.get()] {
        ::pthread_setname_np(::pthread_self(), "gk-git-count");
        raw->count_loop();
      });
    }
  } catch (const std::system_error& e) {
    return support::fail(std::string("failed to spawn thread: ") + e.what());
  }
  return watcher;
}

GitWatcher::GitWatcher(std::shared_ptr<Inner> inner, Timing timing)
    : m_inner(std::move(inner)), m_timing(timing) {}

GitWatcher::~GitWatcher() {
  {
    std::lock_guard lock(m_stop_mutex);
    m_stopping = true;
  }
  m_stop_changed.notify_all();
  {
    std::lock_guard lock(m_count_mutex);
    m_count_stopping = true;
    m_count_queue.clear();
  }
  m_count_changed.notify_all();
  for (std::thread& counter : m_counters) {
    if (counter.joinable()) counter.join();
  }
  if (m_refresh.joinable()) m_refresh.join();
  std::unique_ptr<Notifier> notifier;
  {
    std::lock_guard lock(m_inner->m_notifier_mutex);
    notifier = std::move(m_inner->m_notifier);
  }
  notifier.reset();  // joins the notifier thread and drops the queue's sender
  if (m_debounce.joinable()) m_debounce.join();
}

void GitWatcher::refresh_loop() {
  auto next_round = WatchClock::now() + m_timing.refresh;
  std::unique_lock lock(m_stop_mutex);
  for (;;) {
    auto deadline = next_round;
    if (auto index = m_inner->next_index_refresh()) deadline = std::min(deadline, *index);
    m_stop_changed.wait_until(lock, deadline, [&] { return m_stopping || m_woken; });
    if (m_stopping) return;
    m_woken = false;
    lock.unlock();
    m_inner->refresh_due_indexes(WatchClock::now());
    if (WatchClock::now() >= next_round) {
      std::vector<std::string> ids;
      {
        std::lock_guard entries(m_inner->m_entries_mutex);
        for (const auto& [id, entry] : m_inner->m_entries) ids.push_back(id);
      }
      for (const std::string& id : ids) {
        {
          std::lock_guard stop(m_stop_mutex);
          if (m_stopping) return;
        }
        m_inner->recompute_if_stale(id);
      }
      next_round = WatchClock::now() + m_timing.refresh;
    }
    lock.lock();
  }
}

bool GitWatcher::record(const std::string& workspace_id, const std::string& folder,
                        const std::optional<std::string>& git_dir, bool events_complete) {
  std::lock_guard entries(m_inner->m_entries_mutex);
  auto found = m_inner->m_entries.find(workspace_id);
  // Watching the same folder again (a project registered twice) keeps what the page was
  // already told, so an unchanged state is not announced a second time.
  if (found != m_inner->m_entries.end() && found->second.root == folder) {
    found->second.git_dir = git_dir;
    found->second.events_complete = events_complete;
    return false;
  }
  WatchEntry entry{.root = folder,
                   .git_dir = git_dir,
                   .index_refresh_at = WatchClock::now() + m_timing.index_quiet,
                   .events_complete = events_complete};
  // Counted for the sidebar before this watch: what the page was told then stands.
  auto counted = m_inner->m_unwatched.find(workspace_id);
  if (counted != m_inner->m_unwatched.end()) {
    if (counted->second.root == folder) entry.last = std::move(counted->second.last);
    m_inner->m_unwatched.erase(counted);
  }
  m_inner->m_entries.insert_or_assign(workspace_id, std::move(entry));
  return true;
}

void GitWatcher::wake_refresh() {
  {
    std::lock_guard stop(m_stop_mutex);
    m_woken = true;
  }
  m_stop_changed.notify_all();
}

bool GitWatcher::watch_folders(const std::string& folder,
                               const std::optional<std::string>& git_dir) {
  std::lock_guard lock(m_inner->m_notifier_mutex);
  if (!m_inner->m_notifier) return false;
  // A folder that cannot be watched is still refreshed periodically.
  const bool folder_watched = m_inner->m_notifier->watch(folder).has_value();
  return folder_watched && git_dir && m_inner->m_notifier->watch(*git_dir).has_value();
}

void GitWatcher::watch(const std::string& workspace_id, const std::string& folder) {
  std::optional<std::string> git_dir = git::resolve_git_dir(folder);
  bool fresh = false;
  {
    std::lock_guard watching(m_watch_mutex);
    fresh = record(workspace_id, folder, git_dir, watch_folders(folder, git_dir));
  }
  if (fresh) wake_refresh();
  m_inner->recompute_and_emit(workspace_id);
}

void GitWatcher::watch_soon(const std::string& workspace_id, const std::string& folder) {
  bool fresh = false;
  {
    std::lock_guard watching(m_watch_mutex);
    // Until its folders are watched, the refresh recomputes it like a folder that cannot be.
    fresh = record(workspace_id, folder, std::nullopt, false);
  }
  if (fresh) wake_refresh();
  {
    std::lock_guard lock(m_count_mutex);
    if (m_count_stopping) return;
    m_count_queue.push_front(
        CountRequest{.workspace_id = workspace_id, .folder = folder, .watch = true});
  }
  m_count_changed.notify_one();
}

void GitWatcher::finish_watch(const std::string& workspace_id, const std::string& folder) {
  std::optional<std::string> git_dir = git::resolve_git_dir(folder);
  {
    std::lock_guard watching(m_watch_mutex);
    {
      std::lock_guard entries(m_inner->m_entries_mutex);
      auto found = m_inner->m_entries.find(workspace_id);
      if (found == m_inner->m_entries.end() || found->second.root != folder) return;
    }
    (void)record(workspace_id, folder, git_dir, watch_folders(folder, git_dir));
  }
  m_inner->recompute_and_emit(workspace_id);
}

void GitWatcher::unwatch(const std::string& workspace_id) {
  std::lock_guard watching(m_watch_mutex);
  std::lock_guard entries(m_inner->m_entries_mutex);
  m_inner->m_unwatched.erase(workspace_id);
  auto found = m_inner->m_entries.find(workspace_id);
  if (found == m_inner->m_entries.end()) return;
  WatchEntry entry = std::move(found->second);
  m_inner->m_entries.erase(found);
  std::lock_guard lock(m_inner->m_notifier_mutex);
  if (!m_inner->m_notifier) return;
  m_inner->m_notifier->unwatch(entry.root);
  if (entry.git_dir) m_inner->m_notifier->unwatch(*entry.git_dir);
}

void GitWatcher::set_active(const std::optional<std::string>& workspace_id) {
  {
    std::lock_guard lock(m_inner->m_active_mutex);
    m_inner->m_active = workspace_id;
  }
  if (workspace_id) m_inner->recompute_and_emit(*workspace_id, Announce::Always);
}

std::optional<git::DiffStat> GitWatcher::diff_stat_snapshot(const std::string& workspace_id) const {
  std::lock_guard entries(m_inner->m_entries_mutex);
  for (const auto* map : {&m_inner->m_entries, &m_inner->m_unwatched}) {
    auto found = map->find(workspace_id);
    if (found != map->end() && found->second.last) return found->second.last->diff_stat;
  }
  return std::nullopt;
}

void GitWatcher::count_soon(std::vector<CountRequest> requests) {
  {
    std::lock_guard lock(m_count_mutex);
    if (m_count_stopping) return;
    for (CountRequest& request : requests) {
      if (!m_count_queued.insert(request.workspace_id).second) continue;
      m_count_queue.push_back(std::move(request));
    }
  }
  m_count_changed.notify_all();
}

void GitWatcher::count_loop() {
  std::unique_lock lock(m_count_mutex);
  for (;;) {
    m_count_changed.wait(lock, [&] { return m_count_stopping || !m_count_queue.empty(); });
    if (m_count_stopping) return;
    CountRequest request = std::move(m_count_queue.front());
    m_count_queue.pop_front();
    lock.unlock();
    if (request.watch) {
      finish_watch(request.workspace_id, request.folder);
      lock.lock();
      continue;
    }
    m_inner->count_one(request.workspace_id, request.folder);
    lock.lock();
    m_count_queued.erase(request.workspace_id);
  }
}

std::size_t GitWatcher::watch_count() const {
  std::lock_guard lock(m_inner->m_notifier_mutex);
  return m_inner->m_notifier ? m_inner->m_notifier->watch_count() : 0;
}

}  // namespace watcher
