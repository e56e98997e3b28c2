// `GithubManager`: the application's one GitHub service. It owns the account store, the caches of
// tokens, API clients and ssh host aliases, the running device sign-ins and the cached review
// inbox (accounts.json, inbox.json and the gh folders live in its GitHub folder).
//
// Shared through std::shared_ptr: background work (the inbox loop, sign-in threads, one-shot
// refreshes) holds its own copy. Every member may be called from any thread; most block (git, ssh,
// gh, HTTP). Each mutex below guards only its own field, and no operation holds two of them at
// once, except `m_finalize_mutex`, which is held across a finalisation's folder moves and its
// store update (taking the store's and the caches' locks inside) so that two sign-ins never pick
// the same folder. No lock is held across a child process or a request, apart from that one and
// `m_inbox_mutex` while the inbox event is sent (so the payload is one consistent state).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "git/pr_status.h"
#include "github/account.h"
#include "github/account_store.h"
#include "github/auth.h"
#include "github/client.h"
#include "github/model.h"
#include "supervisor/pull_request_lookup.h"
#include "support/clock.h"
#include "support/emitter.h"
#include "support/result.h"
#include "support/runtime.h"
#include "support/startup_notices.h"

namespace github {

// A pull request as the supervisor asks for it (supervisor/pull_request_lookup.h).
using supervisor::PrLookup;

// A registered project as the inbox needs it: its id and repository root, in registry order.
struct ProjectRoot {
  std::string id;
  std::filesystem::path root;
};
using ProjectLister = std::function<std::vector<ProjectRoot>()>;

struct InboxState {
  std::vector<model::ReviewItem> items;
  std::optional<int64_t> refreshed_at;
  std::optional<std::string> error;
};

// Seams for tests; the defaults are the production values.
struct ManagerOptions {
  std::chrono::milliseconds inbox_period{90'000};
  std::chrono::milliseconds request_limit = client::kRequestLimit;
  std::chrono::milliseconds token_login_limit = auth::kTokenLoginLimit;
  std::function<std::string(std::string_view host)> api_base_for = account::api_base_for;
  std::function<int64_t()> clock = support::now_ms;
};

// The production options, except that every host's API is served at the address in
// GROVEKEEP_GITHUB_API when that is set: the browser tests point it at their loopback stand-in for
// GitHub. Only a plain-HTTP address on 127.0.0.1 is taken, so no setting can send a token off this
// machine; any other value fails with the sentence that says so.
[[nodiscard]] support::Result<ManagerOptions> options_from_environment();

class GithubManager final : public supervisor::PullRequestLookup,
                            public std::enable_shared_from_this<GithubManager> {
 public:
  // Reads accounts.json and inbox.json from `dir` (gh folders go to `dir`/gh), each as
  // support/stored_file.h tells: a damaged file is kept aside and its copy loaded, and what was
  // set aside is said in a notice added to `notices`. Fails only when a file or its copy cannot
  // be read at all ("cannot read .../accounts.json: Permission denied").
  [[nodiscard]] static support::Result<std::shared_ptr<GithubManager>> load(
      support::Emitter& emitter, support::Runtime& runtime, ProjectLister projects,
      std::filesystem::path dir, ManagerOptions options = {},
      support::StartupNotices* notices = nullptr);

  // Starts the inbox loop: a refresh at once, then one 90 seconds after each refresh ends.
  void spawn();

  const std::filesystem::path& dir() const { return m_dir; }
  const std::filesystem::path& gh_root() const { return m_store.gh_root(); }
  const account::AccountStore& store() const { return m_store; }

  // Accounts.
  std::vector<model::AccountView> accounts_view() const;
  void emit_accounts() const;
  // Drops the account from the store, signs it out of gh, deletes its gh folder, drops it from
  // the caches, announces the change and refreshes the inbox in the background. Fails only when
  // accounts.json cannot be written; the account is then kept, signed in.
  [[nodiscard]] support::Status remove_account(const std::string& account_id);

  // Resolution and clients.
  [[nodiscard]] support::Result<std::pair<account::Account, account::RepoRef>> resolve_account(
      const std::filesystem::path& repo_root, const std::optional<std::string>& pinned_id);
  std::optional<model::AccountView> detect_account(const std::filesystem::path& repo_root);
  [[nodiscard]] support::Result<client::GithubClient> client_for(const std::string& account_id);
  // After a request made with the account's client: a refused token drops the cached token and
  // client, marks the account for a new sign-in and announces the accounts.
  void flag_stale_token(const std::string& account_id, const client::ApiError& error);
  template <class T>
  void flag_stale_token(const std::string& account_id, const client::ApiResult<T>& outcome) {
    if (!outcome) flag_stale_token(account_id, outcome.error());
  }
  // Lower-case "owner/name" of each project's origin remote -> project id.
  std::unordered_map<std::string, std::string> project_repo_map() const;

  // Pull requests of a repository, through its account.
  [[nodiscard]] PrLookup pr_status_for_number(const std::filesystem::path& repo_root,
                                              const std::optional<std::string>& pinned_id,
                                              int64_t number) override;
  [[nodiscard]] PrLookup pr_status_for(const std::filesystem::path& repo_root,
                                       const std::optional<std::string>& pinned_id,
                                       const std::string& branch) override;

  // Sign-in.
  // Starts a browser sign-in on a thread of its own and returns its login id at once; its course
  // is reported through `github:login` events.
  std::string start_device_login(const std::string& host);
  // Ends the sign-in of that id: its gh is stopped and no account of it is stored from now on (one
  // already stored stays). Unknown ids are ignored.
  void cancel_login(const std::string& login_id);
  bool has_pending_login(const std::string& login_id) const;
  // Signs in with a personal token through gh, within the options' token limit. Given a login id
  // (the caller's own), cancel_login of that id ends it with auth::kSignInCancelled; an id that a
  // running sign-in already has is refused.
  [[nodiscard]] support::Result<model::AccountView> add_with_token(
      const std::string& host, const std::string& token,
      const std::optional<std::string>& login_id = std::nullopt);
  // Turns a signed-in pending gh folder into a stored account, unless `cancel` is set by then
  // (which also ends the token query's gh at once).
  // Leaves the pending folder to the caller on failure.
  [[nodiscard]] support::Result<model::AccountView> finalize_account(
      const std::string& host, const std::filesystem::path& pending_dir,
      const std::atomic<bool>* cancel = nullptr);

  // Review inbox.
  // Runs a refresh to its end. A call made while another refresh runs waits for one more refresh
  // that starts after it (refreshes never overlap; several waiting callers share that one). When
  // inbox.json cannot be written the inbox keeps what the file holds, its error becomes the
  // write's text, and so does the error this returns.
  [[nodiscard]] support::Status refresh_inbox();
  void trigger_inbox_refresh();
  std::vector<model::ReviewItem> inbox_items() const;
  [[nodiscard]] support::Status persist_inbox(const std::vector<model::ReviewItem>& items) const;
  void emit_review_inbox() const;

  GithubManager(support::Emitter& emitter, support::Runtime& runtime, ProjectLister projects,
                std::filesystem::path dir, account::AccountStore store,
                std::vector<model::ReviewItem> items, ManagerOptions options);

 private:
  std::string next_login_id();
  support::Result<std::filesystem::path> make_pending_dir(const std::string& login_id);
  void run_device_login(const std::string& host, const std::string& login_id,
                        std::shared_ptr<std::atomic<bool>> cancel);
  void drop_cached(const std::string& account_id);
  std::string resolve_ssh_alias(const std::string& alias);
  support::Result<std::filesystem::path> install_account_folder(
      const std::string& account_id, const std::filesystem::path& pending_dir);
  [[nodiscard]] support::Status run_refresh();
  void schedule_loop(std::chrono::milliseconds delay);

  support::Emitter& m_emitter;
  support::Runtime& m_runtime;
  ProjectLister m_projects;
  std::filesystem::path m_dir;
  account::AccountStore m_store;
  ManagerOptions m_options;

  mutable std::mutex m_tokens_mutex;
  std::unordered_map<std::string, std::string> m_tokens;  // guarded by m_tokens_mutex

  mutable std::mutex m_clients_mutex;
  std::unordered_map<std::string, client::GithubClient> m_clients;  // guarded by m_clients_mutex

  mutable std::mutex m_logins_mutex;
  // login id -> cancel flag; guarded by m_logins_mutex
  std::unordered_map<std::string, std::shared_ptr<std::atomic<bool>>> m_pending_logins;
  std::atomic<uint64_t> m_login_seq{0};

  mutable std::mutex m_ssh_mutex;
  std::unordered_map<std::string, std::string> m_ssh_hosts;  // guarded by m_ssh_mutex

  // Serialises finalisations (see the header comment); a cancel flag is set under it too.
  std::mutex m_finalize_mutex;

  mutable std::mutex m_inbox_mutex;
  InboxState m_inbox;  // guarded by m_inbox_mutex

  std::mutex m_refresh_mutex;  // guards the four fields below
  std::condition_variable m_refresh_done_cv;
  bool m_refresh_running = false;
  uint64_t m_refresh_requested = 0;   // requests so far
  uint64_t m_refresh_served = 0;      // requests covered by a finished refresh
  support::Status m_refresh_outcome;  // of the last finished refresh
};

}  // namespace github
