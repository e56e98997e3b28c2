#include "github/account_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <variant>

#include "support/atomic_file.h"
#include "support/log.h"
#include "support/unicode.h"

namespace github::account {
namespace {

// A file that is missing gives none; one that exists but cannot be read gives the system's text,
// so that it is kept aside rather than silently replaced by the next write.
struct Missing {};
std::expected<std::string, std::variant<Missing, std::string>> read_file(
    const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::unexpected(Missing{});
    return std::unexpected(std::error_code(errno, std::system_category()).message());
  }
  std::string text;
  char buffer[8192];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::string why = std::error_code(errno, std::system_category()).message();
      ::close(fd);
      return std::unexpected(std::move(why));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

// Keeps a file we cannot use out of the way of the next write, and says where it went.
std::string kept_aside(const std::filesystem::path& path) {
  if (auto aside = support::move_aside_bad(path)) {
    return " (the file was kept as " + aside->string() + ")";
  }
  return "";
}

}  // namespace

AccountStore AccountStore::load(std::filesystem::path path, std::filesystem::path gh_root) {
  std::vector<Account> accounts;
  auto text = read_file(path);
  if (text) {
    support::Result<std::vector<Account>> parsed =
        support::is_valid_utf8(*text) ? parse_accounts_file(*text)
                                      : support::fail("stream did not contain valid UTF-8");
    if (parsed) {
      accounts = std::move(*parsed);
      logx::log("github",
                "loaded " + std::to_string(accounts.size()) + " account(s) from " + path.string());
    } else {
      logx::log("github", "FAILED to parse " + path.string() + ": " + parsed.error() +
                              " — starting with no accounts" + kept_aside(path));
    }
  } else if (auto* why = std::get_if<std::string>(&text.error())) {
    logx::log("github", "FAILED to read " + path.string() + ": " + *why +
                            " — starting with no accounts" + kept_aside(path));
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

support::Status AccountStore::upsert(Account account) {
  std::lock_guard lock(m_mutex);
  std::vector<Account> next = m_accounts;
  auto it = std::ranges::find(next, account.id, &Account::id);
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
  if (it == next.end()) return std::optional<Account>();
  Account removed = std::move(*it);
  next.erase(it);
  if (auto stored = commit_locked(std::move(next)); !stored) return support::fail(stored.error());
  return std::optional<Account>(std::move(removed));
}

support::Status AccountStore::set_status(const std::string& id, AccountStatus status) {
  std::lock_guard lock(m_mutex);
  std::vector<Account> next = m_accounts;
  auto it = std::ranges::find(next, id, &Account::id);
  if (it == next.end()) return {};
  it->status = std::move(status);
  return commit_locked(std::move(next));
}

support::Status AccountStore::commit_locked(std::vector<Account> next) {
  std::error_code ec;
  std::filesystem::create_directories(m_path.parent_path(), ec);
  auto written = support::write_file_atomic(m_path, accounts_to_file_text(next), 0600);
  if (!written) {
    logx::log("github", "could not write " + m_path.string() + ": " + written.error());
    return written;
  }
  m_accounts = std::move(next);
  return {};
}

}  // namespace github::account
