// Device and token sign-in, and the finalisation both end with.
#include <algorithm>
#include <condition_variable>
#include <thread>

#include "github/auth.h"
#include "github/events.h"
#include "github/gh_folders.h"
#include "github/login.h"
#include "github/manager.h"
#include "support/process/process.h"
#include "support/terminal_text.h"
#include "support/unicode.h"

namespace github {
namespace {

// How long the readers may still take once gh has exited. gh hands its output streams on to the
// browser it opens, so a browser started for the sign-in holds them open until it quits; the
// sign-in must not wait for that.
constexpr std::chrono::milliseconds kReaderGrace{1000};

// What gh printed on both streams, one line feed after each line, in arrival order, and how many
// readers have reached the end of their stream.
struct OutputLog {
  std::mutex mutex;
  std::condition_variable ended_cv;
  std::string text;  // guarded by mutex
  int ended = 0;     // guarded by mutex
};

enum class Stream { Out, Err };

// Reads one of gh's streams to its end, or until the sign-in stops it. The error-stream reader
// owns gh's input: once it has seen the one-time code it answers gh's "press Enter" prompt.
void read_stream(std::stop_token stop, const support::Emitter& emitter, std::string login_id,
                 std::string verify_url, std::shared_ptr<OutputLog> log, support::PipeReader pipe,
                 Stream stream, support::PipeWriter input) {
  bool found = false;
  while (true) {
    auto line = pipe.read_line(stop);
    if (!line || !*line) break;
    std::string text = std::move(**line);
    if (text.ends_with('\r')) text.pop_back();
    if (!support::is_valid_utf8(text)) break;
    // Plain text, but not yet blotted: a token gh wraps onto the next line is only seen whole in
    // the whole output, which is blotted before any of it is shown.
    text = support::plain_terminal_text(text);
    {
      std::lock_guard lock(log->mutex);
      log->text += text;
      log->text += '\n';
    }
    if (found) continue;
    std::optional<std::string> code = login::extract_device_code(text);
    if (!code) continue;
    found = true;
    model::LoginEvent awaiting = model::LoginEvent::make(login_id, "awaitingCode");
    awaiting.code = std::move(code);
    awaiting.url = verify_url;
    events::emit_login(emitter, awaiting);
    if (stream == Stream::Err) {
      (void)input.write_all("\n");
      events::emit_login(emitter, model::LoginEvent::make(login_id, "polling"));
    }
  }
  pipe.close();
  input.close();
  std::lock_guard lock(log->mutex);
  ++log->ended;
  log->ended_cv.notify_all();
}

}  // namespace

std::string GithubManager::next_login_id() {
  uint64_t seq = m_login_seq.fetch_add(1);
  int64_t now = std::max<int64_t>(0, m_options.clock());
  return "login-" + std::to_string(now) + "-" + std::to_string(seq);
}

support::Result<std::filesystem::path> GithubManager::make_pending_dir(
    const std::string& login_id) {
  std::filesystem::path pending = gh_root() / dir_name_for("pending-" + login_id);
  auto root = folders::make_private_dir(gh_root());
  if (!root) return std::unexpected(root.error());
  auto made = folders::make_private_dir(pending);
  if (!made) return std::unexpected(made.error());
  return pending;
}

std::string GithubManager::start_device_login(const std::string& host) {
  std::string login_id = next_login_id();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(m_logins_mutex);
    m_pending_logins[login_id] = cancel;
  }
  // Blocking work: it waits on gh, and on the person in the browser.
  m_runtime.spawn_blocking([self = shared_from_this(), host, login_id, cancel] {
    self->run_device_login(host, login_id, cancel);
    std::lock_guard lock(self->m_logins_mutex);
    auto it = self->m_pending_logins.find(login_id);
    if (it != self->m_pending_logins.end() && it->second == cancel) {
      self->m_pending_logins.erase(it);
    }
  });
  return login_id;
}

void GithubManager::cancel_login(const std::string& login_id) {
  std::shared_ptr<std::atomic<bool>> cancel;
  {
    std::lock_guard lock(m_logins_mutex);
    if (auto it = m_pending_logins.find(login_id); it != m_pending_logins.end()) {
      cancel = it->second;
    }
  }
  if (!cancel) return;
  // Set under the finalisation's lock: a sign-in has either stored its account before the cancel
  // returns, or sees the flag before it stores anything.
  std::lock_guard finalizing(m_finalize_mutex);
  cancel->store(true);
}

bool GithubManager::has_pending_login(const std::string& login_id) const {
  std::lock_guard lock(m_logins_mutex);
  return m_pending_logins.contains(login_id);
}

void GithubManager::run_device_login(const std::string& host, const std::string& login_id,
                                     std::shared_ptr<std::atomic<bool>> cancel) {
  auto fail = [&](std::string error) {
    model::LoginEvent failed = model::LoginEvent::make(login_id, "failed");
    failed.error = std::move(error);
    events::emit_login(m_emitter, failed);
  };
  events::emit_login(m_emitter, model::LoginEvent::make(login_id, "starting"));

  auto pending = make_pending_dir(login_id);
  if (!pending) return fail(pending.error().text);

  support::SpawnOptions options = auth::gh_command(*pending, host);
  options.args = {"auth", "login", "--hostname", host, "--git-protocol", "https", "--web"};
  options.stdin_mode = support::Stdio::Pipe;
  auto spawned = support::Child::spawn(options);
  if (!spawned) {
    folders::remove_inside(gh_root(), *pending);
    return fail("gh failed to run (is it installed?): " + spawned.error().text);
  }
  std::unique_ptr<support::Child> gh = std::move(*spawned);

  auto log = std::make_shared<OutputLog>();
  std::string verify_url = "https://" + host + "/login/device";
  // Joined when the sign-in ends, however it ends: a stream still held open then (by the
  // browser) is let go unread.
  std::jthread err_reader(read_stream, std::cref(m_emitter), login_id, verify_url, log,
                          gh->take_err(), Stream::Err, gh->take_in());
  std::jthread out_reader(read_stream, std::cref(m_emitter), login_id, verify_url, log,
                          gh->take_out(), Stream::Out, support::PipeWriter());

  std::optional<support::ExitStatus> status;
  while (!status) {
    if (cancel->load()) {
      gh->kill();
      (void)gh->wait();
      folders::remove_inside(gh_root(), *pending);
      return;
    }
    auto exited = gh->try_wait();
    if (!exited) {
      folders::remove_inside(gh_root(), *pending);
      return fail("gh did not complete: " + exited.error().text);
    }
    if (*exited) {
      status = *exited;
      break;
    }
    // One pass every 200 ms, looking at the cancel flag more often so a cancel is prompt.
    for (int slice = 0; slice < 10 && !cancel->load(); ++slice) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  {
    std::unique_lock lock(log->mutex);
    log->ended_cv.wait_for(lock, kReaderGrace, [&] { return log->ended == 2; });
  }

  auto* exited = std::get_if<support::Exited>(&*status);
  if (exited == nullptr || exited->code != 0) {
    folders::remove_inside(gh_root(), *pending);
    std::string text;
    {
      std::lock_guard lock(log->mutex);
      text = login::failure_text(auth::blot_tokens(log->text));
    }
    return fail(std::move(text));
  }
  auto account = finalize_account(host, *pending, cancel.get());
  if (!account) {
    folders::remove_inside(gh_root(), *pending);
    if (cancel->load()) return;  // a cancelled attempt ends without an event
    return fail(account.error().text);
  }
  model::LoginEvent success = model::LoginEvent::make(login_id, "success");
  success.account = std::move(*account);
  events::emit_login(m_emitter, success);
}

support::Result<model::AccountView> GithubManager::add_with_token(
    const std::string& host, const std::string& token, const std::optional<std::string>& login_id) {
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  if (login_id) {
    // A second sign-in under a running one's id would take over its cancel: a cancel would then
    // end only the later one.
    std::lock_guard lock(m_logins_mutex);
    if (!m_pending_logins.try_emplace(*login_id, cancel).second)
      return support::fail("a sign-in with the id " + *login_id + " is already running");
  }
  auto account = [&]() -> support::Result<model::AccountView> {
    // The folder's name is always the core's own id, whatever the caller calls the sign-in.
    auto pending = make_pending_dir(next_login_id());
    if (!pending) return std::unexpected(pending.error());
    auto signed_in =
        auth::login_with_token(*pending, host, token, m_options.token_login_limit, cancel.get());
    if (!signed_in) {
      folders::remove_inside(gh_root(), *pending);
      return std::unexpected(signed_in.error());
    }
    auto finalized = finalize_account(host, *pending, cancel.get());
    if (!finalized) folders::remove_inside(gh_root(), *pending);
    return finalized;
  }();
  if (login_id) {
    std::lock_guard lock(m_logins_mutex);
    auto it = m_pending_logins.find(*login_id);
    if (it != m_pending_logins.end() && it->second == cancel) m_pending_logins.erase(it);
  }
  return account;
}

support::Result<std::filesystem::path> GithubManager::install_account_folder(
    const std::string& account_id, const std::filesystem::path& pending_dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<account::Account> accounts = m_store.list();
  auto same = [](const fs::path& a, const fs::path& b) {
    std::error_code e1, e2;
    return fs::weakly_canonical(a, e1) == fs::weakly_canonical(b, e2);
  };

  fs::path target;
  auto own = std::ranges::find(accounts, account_id, &account::Account::id);
  if (own != accounts.end() && folders::is_strictly_inside(own->config_dir, gh_root())) {
    target = own->config_dir;
  } else {
    // A folder another account already uses is never shared: take the next free suffix.
    fs::path base = gh_root() / dir_name_for(account_id);
    target = base;
    for (int n = 2; std::ranges::any_of(accounts,
                                        [&](const account::Account& a) {
                                          return a.id != account_id && same(a.config_dir, target);
                                        });
         ++n) {
      target = base.string() + "-" + std::to_string(n);
    }
  }
  if (same(target, pending_dir)) return target;

  // The old folder is only set aside until the new one is in place, so a failed move loses
  // nothing.
  fs::path aside;
  if (fs::exists(fs::symlink_status(target, ec))) {
    aside = target.string() + ".old-" + std::to_string(std::max<int64_t>(0, m_options.clock()));
    fs::rename(target, aside, ec);
    if (ec) return support::fail("could not finalize config dir: " + ec.message());
  }
  fs::rename(pending_dir, target, ec);
  if (ec) {
    std::string why = ec.message();
    if (!aside.empty()) fs::rename(aside, target, ec);
    return support::fail("could not finalize config dir: " + why);
  }
  if (!aside.empty()) folders::remove_inside(gh_root(), aside);
  return target;
}

support::Result<model::AccountView> GithubManager::finalize_account(
    const std::string& host, const std::filesystem::path& pending_dir,
    const std::atomic<bool>* cancel) {
  auto token = auth::fetch_token(pending_dir, host, cancel);
  if (!token) return std::unexpected(token.error());
  std::string api_base = m_options.api_base_for(host);
  auto client = client::GithubClient::build(host, api_base, *token, m_options.request_limit);
  if (!client) return std::unexpected(client.error());
  auto identity = client->current_user();
  if (!identity) return support::fail(client::core_error(std::move(identity.error())));
  std::vector<std::string> org_logins = client->org_logins();

  std::string id = host + "/" + identity->login;
  std::vector<std::string> orgs{support::ascii_lower(identity->login)};
  for (std::string& org : org_logins) {
    if (org != orgs.back()) orgs.push_back(std::move(org));
  }

  account::Account account;
  {
    std::lock_guard finalizing(m_finalize_mutex);
    if (cancel != nullptr && cancel->load()) {
      return support::fail(std::string(auth::kSignInCancelled));
    }
    auto folder = install_account_folder(id, pending_dir);
    if (!folder) return std::unexpected(folder.error());
    account = account::Account{.id = id,
                               .host = host,
                               .api_base = api_base,
                               .login = identity->login,
                               .name = identity->name,
                               .avatar_url = identity->avatar_url,
                               .orgs = std::move(orgs),
                               .config_dir = support::decode_lossy(folder->string()),
                               .status = account::StatusOk{}};
    if (auto stored = m_store.upsert(account); !stored) return std::unexpected(stored.error());
    {
      std::lock_guard lock(m_tokens_mutex);
      m_tokens[id] = *token;
    }
    {
      std::lock_guard lock(m_clients_mutex);
      m_clients.insert_or_assign(id, *client);
    }
  }
  emit_accounts();
  trigger_inbox_refresh();
  return model::view_of(account);
}

}  // namespace github
