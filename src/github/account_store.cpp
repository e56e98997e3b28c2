#include "github/account_store.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

#include "support/atomic_file.h"
#include "support/log.h"
#include "support/unicode.h"

namespace github::account {
namespace {

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(text).str();
}

}  // namespace

AccountStore AccountStore::load(std::filesystem::path path, std::filesystem::path gh_root) {
  std::vector<Account> accounts;
  std::optional<std::string> text = read_file(path);
  if (text) {
    support::Result<std::vector<Account>> parsed =
        support::is_valid_utf8(*text) ? parse_accounts_file(*text)
                                      : support::fail("stream did not contain valid UTF-8");
    if (parsed) {
      accounts = std::move(*parsed);
      logx::log("github",
                "loaded " + std::to_string(accounts.size()) + " account(s) from " + path.string());
    } else {
      std::string kept;
      if (auto aside = support::move_aside_bad(path)) {
        kept = " (the file was kept as " + aside->string() + ")";
      }
      logx::log("github", "FAILED to parse " + path.string() + ": " + parsed.error() +
                              " — starting with no accounts" + kept);
    }
  }
  return AccountStore(std::move(path), std::move(gh_root), std::move(accounts));
}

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

void AccountStore::upsert(Account account) {
  std::lock_guard lock(m_mutex);
  auto it = std::ranges::find(m_accounts, account.id, &Account::id);
  if (it != m_accounts.end()) {
    *it = std::move(account);
  } else {
    m_accounts.push_back(std::move(account));
  }
  persist_locked();
}

std::optional<Account> AccountStore::remove(const std::string& id) {
  std::lock_guard lock(m_mutex);
  auto it = std::ranges::find(m_accounts, id, &Account::id);
  if (it == m_accounts.end()) return std::nullopt;
  Account removed = std::move(*it);
  m_accounts.erase(it);
  persist_locked();
  return removed;
}

void AccountStore::set_status(const std::string& id, AccountStatus status) {
  std::lock_guard lock(m_mutex);
  auto it = std::ranges::find(m_accounts, id, &Account::id);
  if (it == m_accounts.end()) return;
  it->status = std::move(status);
  persist_locked();
}

void AccountStore::persist_locked() const {
  std::error_code ec;
  std::filesystem::create_directories(m_path.parent_path(), ec);
  auto written = support::write_file_atomic(m_path, accounts_to_file_text(m_accounts), 0600);
  if (!written) logx::log("github", "could not write " + m_path.string() + ": " + written.error());
}

}  // namespace github::account
