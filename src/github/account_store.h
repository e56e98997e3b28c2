// `AccountStore`: the signed-in accounts, in memory and in accounts.json.
//
// One mutex guards the list; every operation holds it from its first look at the list until it
// returns, the file write included, so writes never interleave and the file always matches one
// state of the list. Reads hand out copies. Callable from any thread.
//
// The file is replaced whole through a temp file, fsync and rename, mode 0600, and then so is its
// copy, accounts.json.bak; when the file cannot be written the operation fails with the write's
// text and the list stays as the file still holds it.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "github/account.h"
#include "support/result.h"
#include "support/startup_notices.h"

namespace github::account {

class AccountStore {
 public:
  // Reads accounts.json (see support/stored_file.h): a missing file gives no accounts; a damaged
  // one is kept aside (accounts.json.bad-<ms>) and its copy loaded instead; an account that
  // cannot be read is left out alone. What was set aside is said in one notice added to
  // `notices`. Fails only when the file or its copy cannot be read at all ("cannot read
  // .../accounts.json: Permission denied").
  [[nodiscard]] static support::Result<AccountStore> load(
      std::filesystem::path path, std::filesystem::path gh_root,
      support::StartupNotices* notices = nullptr);

  AccountStore(AccountStore&& other) noexcept;

  const std::filesystem::path& path() const { return m_path; }
  // The folder inside which every account's and every pending sign-in's gh folder lives.
  const std::filesystem::path& gh_root() const { return m_gh_root; }

  std::vector<Account> list() const;
  std::optional<Account> get(const std::string& id) const;
  // Replaces the account with the same id in its place, else appends it; writes the file.
  [[nodiscard]] support::Status upsert(Account account);
  // The removed account; the file is written only when one was removed.
  [[nodiscard]] support::Result<std::optional<Account>> remove(const std::string& id);
  // Writes the file only when the id is stored.
  [[nodiscard]] support::Status set_status(const std::string& id, AccountStatus status);

 private:
  AccountStore(std::filesystem::path path, std::filesystem::path gh_root,
               std::vector<Account> accounts)
      : m_path(std::move(path)), m_gh_root(std::move(gh_root)), m_accounts(std::move(accounts)) {}

  // Writes `next` and makes it the list; with m_mutex held.
  [[nodiscard]] support::Status commit_locked(std::vector<Account> next);

  std::filesystem::path m_path;
  std::filesystem::path m_gh_root;
  mutable std::mutex m_mutex;
  std::vector<Account> m_accounts;  // guarded by m_mutex, in file order
};

}  // namespace github::account
