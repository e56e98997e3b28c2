/*
 * Keeps the account list in memory in step with its file. upsert, remove and set_status each edit
 * a copy of the list under the mutex and pass it to commit_locked, which writes the file first and
 * replaces the list only after that succeeded. A failed write therefore leaves the list as it was.
 * load fills the store through read_stored_file and writes the file again when that read asks for
 * it.
 */
#include "github/account_store.h"

#include <algorithm>
#include <system_error>

#include "support/log.h"
#include "support/stored_file.h"

namespace github::account {
support::Result<AccountStore> AccountStore::load(std::filesystem::path path,
                                                 std::filesystem::path gh_root,
                                                 support::StartupNotices* notices) {
  std::vector<Account> accounts;
  auto read = support::read_stored_file(
      {.path = path, .holds = "GitHub accounts", .tag = "github"},
      [&accounts](std::string_view text) -> support::Result<std::vector<std::string>> {
        std::vector<std::string> left_out;
        auto parsed = parse_accounts_file(text, left_out);
        if (!parsed) return support::fail(std::move(parsed.error()));
        // Assigned only after the whole text parsed, so a failed attempt leaves nothing half-read
        // in accounts. The returned sentences tell read_stored_file what was left out.
        accounts = std::move(*parsed);
        return left_out;
      },
      notices);
  if (!read) return support::fail(std::move(read.error()));
  if (read->source == support::StoredSource::None) {
    accounts.clear();
  } else {
    logx::log("github",
              "loaded " + std::to_string(accounts.size()) + " account(s) from " + path.string());
  }
  // path is moved from here, so the log line that prints it has to come earlier.
  AccountStore store(std::move(path), std::move(gh_root), std::move(accounts));
  if (read->rewrite) {
    // The next start must find the accounts this one signs in; a failure is logged by the write.
    std::lock_guard lock(store.m_mutex);
    (void)store.commit_locked(store.m_accounts);
  }
  return store;
}

// A mutex cannot be moved, so the new store gets its own and locks the other's while taking the
// list. The paths are moved before that lock is held, so no other thread may be using the source
// store.
AccountStore::AccountStore(AccountStore&& other) noexcept
    : m_path(std::move(other.m_path)), m_gh_root(std::move(other.m_gh_root)) {
  std::lock_guard lock(other.m_mutex);
  m_accounts = std::move(other.m_accounts);
}

std::vector<Account> AccountStore::list() const {
  std::lock_guard lock(m_mutex);
  return m_accounts;
}

std::optional<Account> AccountStore::get(const std::string& id) const {
  std::lock_guard lock(m_mutex);
  auto it = std::ranges::find(m_accounts, id, &Account::id);
  if (it == m_accounts.end()) return std::nullopt;
  return *it;
}

support::Status AccountStore::upsert(Account account) {
  std::lock_guard lock(m_mutex);
  std::vector<Account> next = m_accounts;
  auto it = std::ranges::find(next, account.id, &Account::id);
  // Assigning in place keeps the account's position, and with it the order match_account sees.
  if (it != next.end()) {
    *it = std::move(account);
  } else {
    next.push_back(std::move(account));
  }
  return commit_locked(std::move(next));
}

support::Result<std::optional<Account>> AccountStore::remove(const std::string& id) {
  std::lock_guard lock(m_mutex);
  std::vector<Account> next = m_accounts;
  auto it = std::ranges::find(next, id, &Account::id);
  // An unknown id is a success with an empty optional, not an error.
  if (it == next.end()) return std::optional<Account>();
  // Moved out of the copy, so m_accounts still holds the account if the write fails.
  Account removed = std::move(*it);
  next.erase(it);
  if (auto stored = commit_locked(std::move(next)); !stored) return support::fail(stored.error());
  return std::optional<Account>(std::move(removed));
}

support::Status AccountStore::set_status(const std::string& id, AccountStatus status) {
  std::lock_guard lock(m_mutex);
  std::vector<Account> next = m_accounts;
  auto it = std::ranges::find(next, id, &Account::id);
  // An unknown id counts as success and adds no account.
  if (it == next.end()) return {};
  it->status = std::move(status);
  return commit_locked(std::move(next));
}

// Takes no lock itself: std::mutex is not recursive, and locking again here would break callers
// that already hold it.
support::Status AccountStore::commit_locked(std::vector<Account> next) {
  std::error_code ec;
  // ec is not examined: if the folder could not be made, the write below fails and reports it.
  std::filesystem::create_directories(m_path.parent_path(), ec);
  auto written = support::write_stored_file(m_path, accounts_to_file_text(next), 0600);
  if (!written) {
    logx::log("github", "could not write " + m_path.string() + ": " + written.error().text);
    return written;
  }
  m_accounts = std::move(next);
  return {};
}

}  // namespace github::account
