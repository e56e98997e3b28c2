// The review inbox: its refresh, the background loop, the cached state and inbox.json.
#include <algorithm>

#include "github/events.h"
#include "github/manager.h"
#include "support/log.h"
#include "support/stored_file.h"

namespace github {

void GithubManager::spawn() {
  // The captured shared pointer keeps the manager alive until the task ends. The next delay is set
  // only after the refresh returns, so the period counts from the end of one refresh to the start
  // of the next.
  m_runtime.spawn_blocking([self = shared_from_this()] {
    (void)self->refresh_inbox();  // a failure is in the inbox's error and the log
    self->schedule_loop(self->m_options.inbox_period);
  });
}

void GithubManager::schedule_loop(std::chrono::milliseconds delay) {
  m_runtime.after(delay, [self = shared_from_this()] {
    // The timer callback only hands the work on, because a refresh blocks on the network.
    self->m_runtime.spawn_blocking([self] {
      (void)self->refresh_inbox();
      self->schedule_loop(self->m_options.inbox_period);
    });
  });
}

void GithubManager::trigger_inbox_refresh() {
  m_runtime.spawn_blocking([self = shared_from_this()] { (void)self->refresh_inbox(); });
}

// Concurrent calls are merged by ticket number. If the runner is serving ticket 1 when tickets 2
// and 3 arrive, its loop sees served 1 < requested 3, runs once more with covered = 3 and wakes
// both waiters.
support::Status GithubManager::refresh_inbox() {
  std::unique_lock lock(m_refresh_mutex);
  uint64_t mine = ++m_refresh_requested;
  if (m_refresh_running) {
    // The running refresh began before this request; the runner starts one more for it.
    m_refresh_done_cv.wait(lock, [&] { return m_refresh_served >= mine; });
    return m_refresh_outcome;
  }
  m_refresh_running = true;
  while (m_refresh_served < m_refresh_requested) {
    // Read before the lock is released: a request that arrives during the run gets a higher
    // number, so it is not counted as served by a run that may have missed its change.
    uint64_t covered = m_refresh_requested;
    lock.unlock();
    support::Status outcome = run_refresh();
    lock.lock();
    m_refresh_outcome = std::move(outcome);
    m_refresh_served = covered;
    m_refresh_done_cv.notify_all();
  }
  m_refresh_running = false;
  return m_refresh_outcome;
}

// An account that fails only adds its text to the inbox error; the returned status fails only when
// the inbox could not be stored.
support::Status GithubManager::run_refresh() {
  std::vector<account::Account> accounts = m_store.list();
  std::unordered_map<std::string, std::string> repos = project_repo_map();
  std::vector<model::ReviewItem> items;
  std::vector<std::string> errors;
  for (const account::Account& account : accounts) {
    if (!account.is_ok()) continue;
    auto client = client_for(account.id);
    if (!client) {
      errors.push_back(account.login + ": " + client.error().text);
      continue;
    }
    auto found = client->review_inbox();
    if (!found) {
      // Done before the error text is collected; a refused token also sends out a new accounts
      // event from here.
      flag_stale_token(account.id, found.error());
      errors.push_back(account.login + ": " + found.error().message);
      continue;
    }
    for (model::ReviewItem& item : *found) {
      item.account_id = account.id;
      std::string key = item.repo;
      for (char& c : key) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      // The lowered key matches the keys of project_repo_map. An item whose repository belongs to
      // no project keeps its project_id as it was parsed.
      if (auto it = repos.find(key); it != repos.end()) item.project_id = it->second;
      items.push_back(std::move(item));
    }
  }
  // Newest first; an empty time sorts last because it is the smallest text.
  std::ranges::stable_sort(items, [](const model::ReviewItem& a, const model::ReviewItem& b) {
    return a.updated_at > b.updated_at;
  });
  std::optional<std::string> error;
  if (!errors.empty()) {
    error = errors.front();
    for (size_t i = 1; i < errors.size(); ++i) *error += "; " + errors[i];
  }
  // The file first: an inbox that could not be stored keeps what the file holds.
  support::Status stored = persist_inbox(items);
  {
    std::lock_guard lock(m_inbox_mutex);
    if (stored) {
      m_inbox = InboxState{.items = std::move(items),
                           .refreshed_at = std::max<int64_t>(0, m_options.clock()),
                           .error = std::move(error)};
    } else {
      // Items and refresh time stay as they were, and the storage error takes the place of any
      // account errors from this run.
      m_inbox.error = stored.error().text;
    }
  }
  // Called after the block above has released m_inbox_mutex, since it takes the same mutex and
  // would otherwise deadlock.
  emit_review_inbox();
  return stored;
}

std::vector<model::ReviewItem> GithubManager::inbox_items() const {
  std::lock_guard lock(m_inbox_mutex);
  return m_inbox.items;
}

support::Status GithubManager::persist_inbox(const std::vector<model::ReviewItem>& items) const {
  std::filesystem::path path = m_dir / "inbox.json";
  auto written = support::write_stored_file(path, model::inbox_to_file_text(items), 0600);
  if (!written)
    logx::log("github", "could not write " + path.string() + ": " + written.error().text);
  return written;
}

void GithubManager::emit_review_inbox() const {
  // Held through the emit, so each payload shows one whole state and events leave in the order of
  // the states they show.
  std::lock_guard lock(m_inbox_mutex);
  events::emit_review_inbox(
      m_emitter, events::review_inbox_payload(m_inbox.items, m_inbox.refreshed_at, m_inbox.error));
}

}  // namespace github
