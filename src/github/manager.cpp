/*
 * Joins the stored accounts, their gh tokens, the API clients and the projects' git remotes. A
 * status query matches a repository's remote to an account, takes that account's client from the
 * cache or builds it from a token, asks GitHub, and marks the account when its token is refused.
 * Tokens, clients and resolved ssh hosts are cached, each under its own mutex; these are taken one
 * at a time and released before gh, ssh or GitHub is called, so a slow call does not hold up other
 * threads' lookups.
 */
#include "github/manager.h"

#include <algorithm>
#include <cstdlib>

#include "git/repository.h"
#include "github/auth.h"
#include "github/events.h"
#include "github/gh_folders.h"
#include "support/log.h"
#include "support/process/process.h"
#include "support/stored_file.h"
#include "support/unicode.h"

namespace github {
namespace {

// Only a plain host name may reach ssh; anything else stands for itself.
bool is_plain_host_alias(std::string_view alias) {
  // A leading dash could be read as an ssh option.
  if (alias.empty() || alias.front() == '-') return false;
  for (char c : alias) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Prefers the remote named "origin", else takes the first one listed; none only when the
// repository has no remotes.
std::optional<git::RemoteInfo> preferred_remote(const std::vector<git::RemoteInfo>& remotes) {
  if (remotes.empty()) return std::nullopt;
  for (const git::RemoteInfo& remote : remotes) {
    if (remote.name == "origin") return remote;
  }
  return remotes.front();
}

}  // namespace

support::Result<ManagerOptions> options_from_environment() {
  ManagerOptions options;
  const char* value = std::getenv("GROVEKEEP_GITHUB_API");
  if (value == nullptr || *value == '\0') return options;
  const std::string base(value);
  constexpr std::string_view kLoopback = "http://127.0.0.1:";
  // The min keeps substr from throwing when the value is shorter than the prefix; starts_with
  // below then refuses it.
  std::string_view rest = std::string_view(base).substr(std::min(base.size(), kLoopback.size()));
  const size_t digits = std::min(rest.find_first_not_of("0123456789"), rest.size());
  // A port, then the end or a path: nothing may stand between it and the host ("@" or a longer
  // host name would put the server elsewhere).
  if (!base.starts_with(kLoopback) || digits == 0 || digits > 5 ||
      (digits < rest.size() && rest[digits] != '/'))
    return support::fail("GROVEKEEP_GITHUB_API must be an http address on 127.0.0.1, not \"" +
                         base + "\"");
  // The address is captured by value because the function outlives this scope. It answers the same
  // base whatever host it is asked for.
  options.api_base_for = [base](std::string_view) { return base; };
  return options;
}

GithubManager::GithubManager(support::Emitter& emitter, support::Runtime& runtime,
                             ProjectLister projects, std::filesystem::path dir,
                             account::AccountStore store, std::vector<model::ReviewItem> items,
                             ManagerOptions options)
    : m_emitter(emitter),
      m_runtime(runtime),
      m_projects(std::move(projects)),
      m_dir(std::move(dir)),
      m_store(std::move(store)),
      m_options(std::move(options)) {
  // Only the items come from the file; the refresh time and error keep their defaults until a
  // refresh sets them.
  m_inbox.items = std::move(items);
}

support::Result<std::shared_ptr<GithubManager>> GithubManager::load(
    support::Emitter& emitter, support::Runtime& runtime, ProjectLister projects,
    std::filesystem::path dir, ManagerOptions options, support::StartupNotices* notices) {
  auto store = account::AccountStore::load(dir / "accounts.json", dir / "gh", notices);
  if (!store) return support::fail(std::move(store.error()));
  std::vector<model::ReviewItem> items;
  auto read = support::read_stored_file(
      {.path = dir / "inbox.json", .holds = "pull requests in the review inbox", .tag = "github"},
      [&items](std::string_view text) -> support::Result<std::vector<std::string>> {
        // Entries the parser leaves out are handed back to the reader, while those it could use go
        // straight into items.
        std::vector<std::string> left_out;
        auto parsed = model::parse_inbox_file(text, left_out);
        if (!parsed) return support::fail(std::move(parsed.error()));
        items = std::move(*parsed);
        return left_out;
      },
      notices);
  if (!read) return support::fail(std::move(read.error()));
  // With no stored source used, the inbox starts empty whatever the callback put into items.
  if (read->source == support::StoredSource::None) items.clear();
  auto manager =
      std::make_shared<GithubManager>(emitter, runtime, std::move(projects), std::move(dir),
                                      std::move(*store), items, std::move(options));
  // The next start must find what this one shows; a failure is logged by the write.
  if (read->rewrite) (void)manager->persist_inbox(items);
  return manager;
}

std::vector<model::AccountView> GithubManager::accounts_view() const {
  std::vector<model::AccountView> views;
  for (const account::Account& a : m_store.list()) views.push_back(model::view_of(a));
  return views;
}

void GithubManager::emit_accounts() const { events::emit_accounts(m_emitter, accounts_view()); }

// Both caches have to be cleared: a client left behind would go on using the old token, and a
// token left behind would be built into the next client.
void GithubManager::drop_cached(const std::string& account_id) {
  {
    std::lock_guard lock(m_tokens_mutex);
    m_tokens.erase(account_id);
  }
  std::lock_guard lock(m_clients_mutex);
  m_clients.erase(account_id);
}

// The store comes first, so when it fails the gh sign-in and its folder are still whole. An id the
// store does not know skips the sign-out, yet the caches, the accounts event and the refresh still
// follow and the call succeeds.
support::Status GithubManager::remove_account(const std::string& account_id) {
  auto removed = m_store.remove(account_id);
  if (!removed) return support::fail(removed.error());
  if (*removed) {
    // The sign-out uses the configuration folder, so it has to run before that folder is deleted.
    auth::logout((*removed)->config_dir, (*removed)->host);
    folders::remove_inside(gh_root(), (*removed)->config_dir);
  }
  drop_cached(account_id);
  emit_accounts();
  // The new run lists only the remaining accounts, which takes the removed one's items out of the
  // inbox.
  trigger_inbox_refresh();
  return {};
}

std::string GithubManager::resolve_ssh_alias(const std::string& alias) {
  {
    std::lock_guard lock(m_ssh_mutex);
    if (auto it = m_ssh_hosts.find(alias); it != m_ssh_hosts.end()) return it->second;
  }
  std::string resolved = alias;
  if (is_plain_host_alias(alias)) {
    // "-G" makes ssh print the settings it would use for the host without connecting, and "--"
    // ends its options, so the alias can only be read as a host.
    support::RunResult result = support::run(support::SpawnOptions{
        .program = "ssh", .args = {"-G", "--", alias}, .stdin_mode = support::Stdio::Null});
    if (result.ok()) {
      std::string out = support::decode_lossy(result.out);
      size_t start = 0;
      while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        std::string_view line = std::string_view(out).substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        // The prefix with its space is 9 characters, so "hostname github.com" yields "github.com".
        // Only the first such line counts; if its value is blank, the alias stands.
        if (line.starts_with("hostname ")) {
          std::string_view value = support::trim(line.substr(9));
          if (!value.empty()) resolved = std::string(value);
          break;
        }
        start = end + 1;
      }
    }
  }
  std::lock_guard lock(m_ssh_mutex);
  // A failed lookup is stored too, with the alias as its own answer, so ssh is not run again for
  // it by this manager. Two threads that miss together both run ssh, and the later result is kept.
  m_ssh_hosts[alias] = resolved;
  return resolved;
}

// Goes from remote to repository to account. The error kind tells callers apart: NotOnGithub for a
// missing or foreign remote, NoAccount when nobody is signed in for the host, and the default kind
// for the rest.
support::Result<std::pair<account::Account, account::RepoRef>> GithubManager::resolve_account(
    const std::filesystem::path& repo_root, const std::optional<std::string>& pinned_id) {
  auto remotes = git::list_remotes(repo_root);
  if (!remotes) return std::unexpected(remotes.error());
  std::optional<git::RemoteInfo> remote = preferred_remote(*remotes);
  using Kind = support::Error::Kind;
  if (!remote) return support::fail(Kind::NotOnGithub, "repo has no git remote");
  std::optional<account::RepoRef> repo = account::parse_remote(remote->url);
  if (!repo) {
    // The address is redacted because a remote URL can carry a user name and password, and this
    // text is passed on as an error.
    return support::fail(Kind::NotOnGithub, "origin is not a GitHub remote: " +
                                                account::redact_remote_url(remote->url));
  }
  // Aliases exist only for ssh remotes. Resolving comes before the match, so a remote on "gh-work"
  // can be matched under the host that ssh would really use.
  if (repo->is_ssh) repo->host = resolve_ssh_alias(repo->host);
  if (pinned_id) {
    // A pinned account is taken without matching it to the remote. When it is gone the call fails
    // rather than quietly choosing another account.
    std::optional<account::Account> pinned = m_store.get(*pinned_id);
    if (!pinned) return support::fail("the project's pinned GitHub account no longer exists");
    return std::pair{std::move(*pinned), std::move(*repo)};
  }
  auto chosen = account::match_account(m_store.list(), *repo);
  if (chosen) return std::pair{std::move(*chosen), std::move(*repo)};
  if (auto* none = std::get_if<account::NoAccount>(&chosen.error())) {
    return support::fail(Kind::NoAccount, "no GitHub account signed in for " + none->host);
  }
  return support::fail("multiple accounts could serve this repo — pick one in project settings");
}

std::optional<model::AccountView> GithubManager::detect_account(
    const std::filesystem::path& repo_root) {
  // No pin is passed, so the answer is what matching alone would choose. Every failure, an
  // ambiguous match included, becomes none.
  auto resolved = resolve_account(repo_root, std::nullopt);
  if (!resolved) return std::nullopt;
  return model::view_of(resolved->first);
}

// Looks for a ready client, then for a cached token, and asks gh only when both are missing.
// Threads that miss at the same time may each fetch and build; the last one to store wins, and
// each returns a working client of its own.
support::Result<client::GithubClient> GithubManager::client_for(const std::string& account_id) {
  {
    std::lock_guard lock(m_clients_mutex);
    if (auto it = m_clients.find(account_id); it != m_clients.end()) return it->second;
  }
  std::optional<account::Account> account = m_store.get(account_id);
  if (!account) return support::fail("unknown account");
  std::optional<std::string> token;
  {
    std::lock_guard lock(m_tokens_mutex);
    if (auto it = m_tokens.find(account->id); it != m_tokens.end()) token = it->second;
  }
  if (!token) {
    auto fetched = auth::fetch_token(account->config_dir, account->host);
    if (!fetched) return std::unexpected(fetched.error());
    token = std::move(*fetched);
    std::lock_guard lock(m_tokens_mutex);
    m_tokens[account->id] = *token;
  }
  auto built = client::GithubClient::build(account->host, account->api_base, *token,
                                           m_options.request_limit);
  if (!built) return std::unexpected(built.error());
  std::lock_guard lock(m_clients_mutex);
  // operator[] would not compile here, because GithubClient has no default constructor.
  m_clients.insert_or_assign(account_id, *built);
  return *built;
}

void GithubManager::flag_stale_token(const std::string& account_id, const client::ApiError& error) {
  // Time-outs and other failures leave the account and its caches as they are.
  if (!client::is_refused_token(error)) return;
  // Without this, client_for would keep returning the client with the refused token, even after a
  // new sign-in.
  drop_cached(account_id);
  // Not stored, the mark still shows now; the next refused request sets it again.
  (void)m_store.set_status(account_id, account::StatusNeedsReauth{});
  emit_accounts();
}

std::unordered_map<std::string, std::string> GithubManager::project_repo_map() const {
  std::unordered_map<std::string, std::string> map;
  // Without a project lister the map is empty, and inbox items are then linked to no project.
  if (!m_projects) return map;
  for (const ProjectRoot& project : m_projects()) {
    auto remotes = git::list_remotes(project.root);
    // A project whose remotes cannot be read, or whose remote does not parse, is passed over
    // without failing the others.
    if (!remotes) continue;
    std::optional<git::RemoteInfo> remote = preferred_remote(*remotes);
    if (!remote) continue;
    std::optional<account::RepoRef> repo = account::parse_remote(remote->url);
    if (!repo) continue;
    // "Octo/Tool" is stored as "octo/tool", the form refresh_inbox looks up. When two projects
    // share a repository, the later one in the list wins.
    map[support::ascii_lower(repo->owner + "/" + repo->name)] = project.id;
  }
  return map;
}

namespace {

// The path shared by both status queries. The caller's function makes the request body and the
// pointer to the answer's node, and it is called late because it needs the repository found here.
template <class Fetch>
support::Result<std::optional<git::PrStatus>> fetch_status(GithubManager& manager,
                                                           const std::filesystem::path& root,
                                                           const std::optional<std::string>& pinned,
                                                           Fetch&& body_for) {
  auto resolved = manager.resolve_account(root, pinned);
  if (!resolved) return std::unexpected(resolved.error());
  // These names refer into resolved and are not copies, so it must live as long as they are used.
  auto& [account, repo] = *resolved;
  auto client = manager.client_for(account.id);
  if (!client) return std::unexpected(client.error());
  auto [body, pointer] = body_for(repo);
  auto node = client->pr_status_node(body, pointer);
  // Has to run before the next line moves the error out, as the check for a refused token may need
  // the message.
  manager.flag_stale_token(account.id, node);
  if (!node) return support::fail(client::core_error(std::move(node.error())));
  // No node is a success with an empty value: GitHub answered, but there is no pull request to
  // show.
  if (!*node) return std::optional<git::PrStatus>();
  return std::optional<git::PrStatus>(client::parse_pr_status(**node));
}

}  // namespace

support::Result<std::optional<git::PrStatus>> GithubManager::pr_status_for_number(
    const std::filesystem::path& repo_root, const std::optional<std::string>& pinned_id,
    int64_t number) {
  return fetch_status(*this, repo_root, pinned_id, [&](const account::RepoRef& repo) {
    // The pair holds a view of a string literal, which stays valid after this function has
    // returned.
    return std::pair{client::pr_status_by_number_body(repo.owner, repo.name, number),
                     std::string_view("/repository/pullRequest")};
  });
}

support::Result<std::optional<git::PrStatus>> GithubManager::pr_status_for(
    const std::filesystem::path& repo_root, const std::optional<std::string>& pinned_id,
    const std::string& branch) {
  return fetch_status(*this, repo_root, pinned_id, [&](const account::RepoRef& repo) {
    // A branch query answers with a list, and the pointer takes its first entry. In an empty list
    // index 0 finds nothing, so a branch without a pull request gives none unless GitHub sent an
    // error message.
    return std::pair{client::pr_status_by_branch_body(repo.owner, repo.name, branch),
                     std::string_view("/repository/pullRequests/nodes/0")};
  });
}

}  // namespace github
