#include "github/manager.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <thread>

#include "fake_github.h"
#include "github/events.h"
#include "github/login.h"
#include "stub_tools.h"
#include "support/startup_notices.h"
#include "testkit/eventually.h"
#include "testkit/stored_damage.h"
#include "testkit/token_forms.h"

namespace github {
namespace {

using account::Account;
using support::Json;
using testing::FakeAnswer;
using testing::FakeGithub;
using testing::read_text;
using testing::SeenRequest;
using testing::StubTools;
using testing::TempDir;
using testing::write_text;
namespace fs = std::filesystem;

using testkit::eventually;

std::vector<std::string> phases(const std::vector<Json>& login_events) {
  std::vector<std::string> out;
  for (const Json& e : login_events) out.push_back(e["phase"]);
  return out;
}

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tools.clear_calls();
    fs::create_directories(github_dir / "gh");
  }

  // Stores accounts as an earlier run left them, each with a signed-in gh folder.
  void seed(std::vector<Account> accounts) {
    for (Account& a : accounts) {
      if (a.config_dir.empty()) a.config_dir = (github_dir / "gh" / dir_name_for(a.id)).string();
      fs::create_directories(a.config_dir);
      write_text(fs::path(a.config_dir) / "token", "tok-" + a.login + "\n");
    }
    write_text(github_dir / "accounts.json", account::accounts_to_file_text(accounts));
  }

  Account stored(std::string login, std::string host = "github.com",
                 std::vector<std::string> orgs = {}) {
    if (orgs.empty()) orgs = {login};
    return Account{.id = host + "/" + login,
                   .host = host,
                   .api_base = server.base(),
                   .login = login,
                   .orgs = orgs};
  }

  std::shared_ptr<GithubManager> load(
      std::chrono::milliseconds inbox_period = std::chrono::milliseconds(100),
      std::chrono::milliseconds token_login_limit = auth::kTokenLoginLimit) {
    ManagerOptions options;
    options.api_base_for = [base = server.base()](std::string_view) { return base; };
    options.inbox_period = inbox_period;
    options.token_login_limit = token_login_limit;
    return GithubManager::load(
               events, runtime, [this] { return projects; }, github_dir, options)
        .value();
  }

  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (const auto& e : events.events()) names.push_back(e.name);
    return names;
  }

  void answer_user(std::string login, int orgs_status = 200) {
    server.json_route("GET", "/user",
                      {{"login", login}, {"name", "N " + login}, {"avatar_url", nullptr}});
    server.json_route("GET", "/user/orgs", Json::array({{{"login", "Acme"}}, {{"login", "acme"}}}),
                      orgs_status);
  }

  fs::path repo(const std::string& name, std::vector<std::pair<std::string, std::string>> remotes) {
    fs::path folder = dir.path() / "repos" / name;
    testing::make_repo(folder, remotes);
    return folder;
  }

  std::vector<fs::path> gh_folders() {
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(github_dir / "gh")) {
      names.push_back(entry.path().filename());
    }
    std::ranges::sort(names);
    return names;
  }

  StubTools& tools = StubTools::install();
  // Sign-in reader threads may outlive a test by a moment after a cancel, so the recorder they
  // report to is never destroyed (and stays reachable, so a leak checker does not count it).
  static support::RecordingEmitter& never_destroyed() {
    static auto* kept = new std::vector<support::RecordingEmitter*>;
    return *kept->emplace_back(new support::RecordingEmitter);
  }
  support::RecordingEmitter& events = never_destroyed();
  FakeGithub server;
  TempDir dir;
  fs::path github_dir = dir.path() / "github";
  std::vector<ProjectRoot> projects;
  support::Runtime runtime;
};

TEST_F(ManagerTest, ResolvesTheAccountOfARepository) {
  seed(
      {stored("alice", "github.com", {"alice", "acme"}), stored("bob"), stored("eve", "ghe.corp")});
  auto manager = load();
  setenv("STUB_SSH_gh_work", "ghe.corp", 1);
  using Kind = support::Error::Kind;
  struct Case {
    std::string what;
    fs::path root;
    std::optional<std::string> pinned;
    std::string result;       // account id, or the error text
    Kind kind = Kind::Other;  // of the error: what the supervisor acts on
  };
  std::vector<Case> cases = {
      {"no remote", repo("none", {}), std::nullopt, "repo has no git remote", Kind::NotOnGithub},
      {"upstream only, not GitHub", repo("up", {{"upstream", "file:///srv/x"}}), std::nullopt,
       "origin is not a GitHub remote: file:///srv/x", Kind::NotOnGithub},
      {"credentials never shown", repo("creds", {{"origin", "https://bob:s3cret@github.com/x"}}),
       std::nullopt, "origin is not a GitHub remote: https://github.com/x", Kind::NotOnGithub},
      {"org owner", repo("org", {{"upstream", "x"}, {"origin", "git@github.com:ACME/api.git"}}),
       std::nullopt, "github.com/alice"},
      {"nobody owns it", repo("amb", {{"origin", "https://github.com/zed/api"}}), std::nullopt,
       "multiple accounts could serve this repo — pick one in project settings"},
      {"ssh alias", repo("alias", {{"origin", "git@gh-work:zed/api.git"}}), std::nullopt,
       "ghe.corp/eve"},
      {"alias that is no plain host", repo("opt", {{"origin", "ssh://-oProxyCommand=x/zed/api"}}),
       std::nullopt, "no GitHub account signed in for -oProxyCommand=x", Kind::NoAccount},
      {"pinned elsewhere", repo("pin", {{"origin", "https://github.com/zed/api"}}), "ghe.corp/eve",
       "ghe.corp/eve"},
      {"pinned gone", repo("gone", {{"origin", "https://github.com/acme/api"}}), "github.com/zz",
       "the project's pinned GitHub account no longer exists"},
      {"unknown host", repo("other", {{"origin", "https://gitlab.com/acme/api"}}), std::nullopt,
       "no GitHub account signed in for gitlab.com", Kind::NoAccount},
  };
  for (const Case& c : cases) {
    auto resolved = manager->resolve_account(c.root, c.pinned);
    EXPECT_EQ(resolved ? resolved->first.id : resolved.error().text, c.result) << c.what;
    if (!resolved) {
      EXPECT_EQ(resolved.error().kind, c.kind) << c.what;
    }
  }
  // Each alias went to ssh once at most, as a plain host name after "--".
  EXPECT_EQ(tools.calls_starting("ssh"),
            (std::vector<std::string>{"ssh -G -- github.com", "ssh -G -- gh-work"}));
  auto again = manager->resolve_account(cases[5].root, std::nullopt);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->second.host, "ghe.corp");
  EXPECT_EQ(tools.calls_starting("ssh").size(), 2u);

  EXPECT_FALSE(manager->detect_account(cases[4].root).has_value());
  EXPECT_EQ(manager->detect_account(cases[3].root)->login, "alice");
}

TEST_F(ManagerTest, ClientCacheAndRefusedTokens) {
  seed({stored("alice")});
  auto manager = load();
  EXPECT_EQ(manager->client_for("github.com/nobody").error().text, "unknown account");
  ASSERT_TRUE(manager->client_for("github.com/alice").has_value());
  ASSERT_TRUE(manager->client_for("github.com/alice").has_value());
  EXPECT_EQ(tools.calls_starting("gh auth token").size(), 1u);

  // A PR number or a port that merely contains 401 is no refused token.
  manager->flag_stale_token(
      "github.com/alice", client::ApiError{.message = "GitHub GraphQL error: PR #4401 is closed"});
  ASSERT_TRUE(manager->client_for("github.com/alice").has_value());
  EXPECT_EQ(tools.calls_starting("gh auth token").size(), 1u);
  EXPECT_TRUE(events.payloads(events::kAccounts).empty());

  manager->flag_stale_token(
      "github.com/alice",
      client::ApiError{.message = "GitHub API error: Requires authentication", .http_status = 401});
  EXPECT_FALSE(manager->store().get("github.com/alice")->is_ok());
  EXPECT_NE(read_text(github_dir / "accounts.json").find("needs_reauth"), std::string::npos);
  auto announced = events.payloads(events::kAccounts);
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0]["accounts"][0]["status"], "Sign-in required");
  ASSERT_TRUE(manager->client_for("github.com/alice").has_value());
  EXPECT_EQ(tools.calls_starting("gh auth token").size(), 2u);
}

TEST_F(ManagerTest, PullRequestStatusThroughTheAccount) {
  seed({stored("alice")});
  auto manager = load();
  fs::path root = repo("api", {{"origin", "https://github.com/alice/api.git"}});
  server.on_graphql([](const SeenRequest& r) {
    Json vars = Json::parse(r.body)["variables"];
    if (vars.contains("number")) {
      return FakeAnswer{
          .body = Json{{"data",
                        {{"repository",
                          {{"pullRequest", {{"number", vars["number"]}, {"state", "OPEN"}}}}}}}}
                      .dump()};
    }
    return FakeAnswer{.status = 401, .body = R"({"message":"Bad credentials"})"};
  });
  auto by_number = manager->pr_status_for_number(root, std::nullopt, 7);
  ASSERT_TRUE(by_number.has_value()) << by_number.error();
  EXPECT_EQ((*by_number)->number, 7);
  auto seen = server.requests_to("/graphql");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].authorization, "Bearer tok-alice");
  EXPECT_EQ(Json::parse(seen[0].body)["variables"]["owner"], "alice");

  auto by_branch = manager->pr_status_for(root, std::nullopt, "feat");
  ASSERT_FALSE(by_branch.has_value());
  EXPECT_EQ(by_branch.error().text, "GitHub API error: Bad credentials");
  EXPECT_FALSE(manager->store().get("github.com/alice")->is_ok());
}

TEST_F(ManagerTest, TokenSignInStoresTheAccount) {
  answer_user("Alice");
  server.on_graphql([](const SeenRequest&) { return FakeAnswer{.body = R"({"data":{}})"}; });
  auto manager = load();
  auto view = manager->add_with_token("github.com", "  tok-new\n");
  ASSERT_TRUE(view.has_value()) << view.error();
  EXPECT_EQ(view->id, "github.com/Alice");
  EXPECT_EQ(view->orgs, (std::vector<std::string>{"alice", "acme"}));
  EXPECT_TRUE(view->active);

  fs::path folder = github_dir / "gh" / "github.com-Alice";
  EXPECT_EQ(gh_folders(), std::vector<fs::path>{"github.com-Alice"});
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(read_text(folder / "received"), "tok-new\n");
  Account account = *manager->store().get("github.com/Alice");
  EXPECT_EQ(account.config_dir, folder.string());
  EXPECT_EQ(account.name, "N Alice");
  EXPECT_EQ(server.requests_to("/user").at(0).authorization, "Bearer tok-new");
  EXPECT_EQ(events.payloads(events::kAccounts).size(), 1u);
  // The new account's token and client are cached; the inbox refresh follows in the background.
  EXPECT_TRUE(eventually([&] { return !events.payloads(events::kReviewInbox).empty(); }));
  EXPECT_EQ(tools.calls_starting("gh auth token").size(), 1u);
  for (const auto& e : events.events()) {
    EXPECT_EQ(support::to_compact(e.payload).find("tok-new"), std::string::npos);
  }
}

TEST_F(ManagerTest, TokenSignInFailuresLeaveNoPendingFolder) {
  auto manager = load();
  auto refused = manager->add_with_token("github.com", "bad");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text,
            "error validating token: HTTP 401: Bad credentials (https://api.github.com/)");

  // Nothing on gh's error output: how it ended and what it printed, the token blotted.
  auto quiet = manager->add_with_token("github.com", "quiet");
  ASSERT_FALSE(quiet.has_value());
  EXPECT_EQ(quiet.error().text,
            "gh auth login exited with status 1: validating the token ***\nthe token *** was "
            "refused");

  server.json_route("GET", "/user", {{"name", "x"}});
  auto nameless = manager->add_with_token("github.com", "tok");
  ASSERT_FALSE(nameless.has_value());
  EXPECT_EQ(nameless.error().text, "GitHub request failed: missing field `login`");

  EXPECT_TRUE(gh_folders().empty());
  EXPECT_TRUE(manager->store().list().empty());
}

TEST_F(ManagerTest, ATokenSignInAgainstAHostThatNeverAnswersEndsWithinItsLimit) {
  const fs::path pid_file = tools.bin() / "hang.pid";
  fs::remove(pid_file);
  auto manager = load(std::chrono::milliseconds(100), std::chrono::seconds(5));
  auto result = manager->add_with_token("ghe.corp", "hang");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text, "gh did not finish within 5 seconds; is ghe.corp reachable?");
  const std::string pid = read_text(pid_file);
  ASSERT_FALSE(pid.empty()) << "the stand-in gh never started";
  EXPECT_NE(::kill(std::stoi(pid), 0), 0) << "gh outlived its sign-in";
  EXPECT_TRUE(gh_folders().empty());
  EXPECT_TRUE(manager->store().list().empty());
  EXPECT_TRUE(events.payloads(events::kAccounts).empty());
}

TEST_F(ManagerTest, ACancelledTokenSignInStopsAndStoresNothing) {
  const fs::path pid_file = tools.bin() / "hang.pid";
  const fs::path token_pid_file = tools.bin() / "token-hang.pid";
  struct Case {
    std::string name;
    std::string token;
    std::function<bool()> under_way;  // the point at which the cancel comes
    std::string token_query = "";     // the stand-in's $STUB_GH_TOKEN
  };
  const std::vector<Case> cases = {
      {"while gh waits for the host", "hang", [&] { return !read_text(pid_file).empty(); }},
      {"while gh is asked for the token", "tok", [&] { return !read_text(token_pid_file).empty(); },
       "hang"},
      {"while GitHub is asked whose token it is", "tok",
       [&] { return !server.requests_to("/user").empty(); }},
  };
  // Slow enough that the cancel always comes first.
  server.route("GET", "/user",
               FakeAnswer{.body = R"({"login":"alice"})", .delay = std::chrono::seconds(5)});
  for (const auto& c : cases) {
    fs::remove(pid_file);
    fs::remove(token_pid_file);
    setenv("STUB_GH_TOKEN", c.token_query.c_str(), 1);
    events.clear();
    auto manager = load();
    support::Result<model::AccountView> result = support::fail("not finished");
    std::thread signing(
        [&] { result = manager->add_with_token("github.com", c.token, "token-login-7"); });
    EXPECT_TRUE(eventually(c.under_way, std::chrono::seconds(30))) << c.name;
    EXPECT_TRUE(manager->has_pending_login("token-login-7")) << c.name;
    manager->cancel_login("token-login-7");
    signing.join();
    unsetenv("STUB_GH_TOKEN");
    // No gh runs on to its own limit.
    for (const fs::path& gh : {pid_file, token_pid_file}) {
      const std::string pid = read_text(gh);
      if (!pid.empty()) EXPECT_NE(::kill(std::stoi(pid), 0), 0) << c.name << ": gh outlived it";
    }
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().text, "the sign-in was cancelled") << c.name;
    EXPECT_FALSE(manager->has_pending_login("token-login-7")) << c.name;
    EXPECT_TRUE(gh_folders().empty()) << c.name;
    EXPECT_TRUE(manager->store().list().empty()) << c.name;
    EXPECT_TRUE(events.payloads(events::kAccounts).empty()) << c.name;
  }
}

TEST_F(ManagerTest, ATokenSignInUnderTheIdOfARunningOneIsRefused) {
  const fs::path pid_file = tools.bin() / "hang.pid";
  fs::remove(pid_file);
  answer_user("alice");
  auto manager = load();
  support::Result<model::AccountView> first = support::fail("not finished");
  std::thread signing([&] { first = manager->add_with_token("github.com", "hang", "login-a"); });
  ASSERT_TRUE(eventually([&] { return !read_text(pid_file).empty(); }, std::chrono::seconds(30)));
  auto second = manager->add_with_token("github.com", "tok", "login-a");
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().text, "a sign-in with the id login-a is already running");
  // The cancel still reaches the first.
  EXPECT_TRUE(manager->has_pending_login("login-a"));
  manager->cancel_login("login-a");
  signing.join();
  EXPECT_EQ(first.error().text, "the sign-in was cancelled");
  EXPECT_NE(::kill(std::stoi(read_text(pid_file)), 0), 0) << "gh outlived its cancel";
  EXPECT_FALSE(manager->has_pending_login("login-a"));
  EXPECT_TRUE(manager->store().list().empty());
  EXPECT_TRUE(gh_folders().empty());
  // Once it has ended, the id is free again.
  EXPECT_TRUE(manager->add_with_token("github.com", "tok", "login-a").has_value());
}

TEST_F(ManagerTest, SignInFailsWithoutAPrivateFolder) {
  fs::remove_all(github_dir / "gh");
  write_text(github_dir / "gh", "not a folder");
  auto manager = load();
  auto token = manager->add_with_token("github.com", "tok");
  ASSERT_FALSE(token.has_value());
  EXPECT_TRUE(
      token.error().text.starts_with("could not create the folder " + (github_dir / "gh").string()))
      << token.error();
  EXPECT_TRUE(tools.calls_starting("gh").empty());

  setenv("STUB_GH_WEB", "ok", 1);
  std::string id = manager->start_device_login("github.com");
  ASSERT_TRUE(eventually([&] { return !manager->has_pending_login(id); }));
  auto seen = events.payloads(events::kLogin);
  EXPECT_EQ(phases(seen), (std::vector<std::string>{"starting", "failed"}));
  EXPECT_TRUE(tools.calls_starting("gh").empty());
}

TEST_F(ManagerTest, OrganisationFailureStillSignsIn) {
  answer_user("bob", 500);
  auto manager = load();
  auto view = manager->add_with_token("github.com", "tok");
  ASSERT_TRUE(view.has_value()) << view.error();
  EXPECT_EQ(view->orgs, std::vector<std::string>{"bob"});
}

TEST_F(ManagerTest, SigningInAgainReplacesTheAccountInPlace) {
  Account alice = stored("alice");
  alice.status = account::StatusNeedsReauth{};
  seed({stored("zed"), alice, stored("amy")});
  fs::path old_folder = github_dir / "gh" / "github.com-alice";
  write_text(old_folder / "marker", "old");
  auto manager = load();
  answer_user("alice");
  auto view = manager->add_with_token("github.com", "tok-fresh");
  ASSERT_TRUE(view.has_value()) << view.error();
  std::vector<std::string> ids;
  for (const Account& a : manager->store().list()) ids.push_back(a.id);
  EXPECT_EQ(ids,
            (std::vector<std::string>{"github.com/zed", "github.com/alice", "github.com/amy"}));
  EXPECT_TRUE(manager->store().get("github.com/alice")->is_ok());
  EXPECT_FALSE(fs::exists(old_folder / "marker"));
  EXPECT_EQ(read_text(old_folder / "received"), "tok-fresh\n");
  EXPECT_EQ(gh_folders(),
            (std::vector<fs::path>{"github.com-alice", "github.com-amy", "github.com-zed"}));
}

TEST_F(ManagerTest, AccountsNeverShareAFolder) {
  auto manager = load();
  answer_user("a_b");
  ASSERT_TRUE(manager->add_with_token("github.com", "one").has_value());
  answer_user("a-b");
  ASSERT_TRUE(manager->add_with_token("github.com", "two").has_value());
  EXPECT_EQ(manager->store().get("github.com/a_b")->config_dir,
            (github_dir / "gh" / "github.com-a-b").string());
  EXPECT_EQ(manager->store().get("github.com/a-b")->config_dir,
            (github_dir / "gh" / "github.com-a-b-2").string());
  EXPECT_EQ(read_text(github_dir / "gh" / "github.com-a-b" / "received"), "one\n");
}

TEST_F(ManagerTest, SignOut) {
  fs::path outside = dir.path() / "outside";
  Account stray = stored("stray");
  stray.config_dir = outside.string();
  seed({stored("alice"), stray});
  auto manager = load();
  ASSERT_TRUE(manager->client_for("github.com/alice").has_value());

  EXPECT_TRUE(manager->remove_account("github.com/alice"));
  fs::path folder = github_dir / "gh" / "github.com-alice";
  EXPECT_FALSE(fs::exists(folder));
  auto logouts = tools.calls_starting("gh auth logout");
  ASSERT_EQ(logouts.size(), 1u);
  EXPECT_TRUE(logouts[0].starts_with(
      "gh auth logout --hostname github.com | GH_CONFIG_DIR=" + folder.string() + " "))
      << logouts[0];
  EXPECT_EQ(manager->store().list().size(), 1u);
  EXPECT_EQ(events.payloads(events::kAccounts).back()["accounts"].size(), 1u);

  // A stored folder outside the gh root is never deleted.
  EXPECT_TRUE(manager->remove_account("github.com/stray"));
  EXPECT_TRUE(fs::exists(outside / "token"));

  tools.clear_calls();
  EXPECT_TRUE(manager->remove_account("github.com/nobody"));
  EXPECT_TRUE(tools.calls_starting("gh").empty());
  EXPECT_EQ(events.payloads(events::kAccounts).size(), 3u);
  // Each sign-out asked for a refresh; requests that meet a running one share its successor.
  EXPECT_TRUE(eventually([&] { return !events.payloads(events::kReviewInbox).empty(); }));
}

class DeviceSignInTest : public ManagerTest {
 protected:
  std::vector<Json> wait_for_end(GithubManager& manager, const std::string& id) {
    EXPECT_TRUE(eventually([&] { return !manager.has_pending_login(id); }));
    return events.payloads(events::kLogin);
  }
};

TEST_F(DeviceSignInTest, Success) {
  setenv("STUB_GH_WEB", "ok", 1);
  setenv("STUB_GH_WEB_TOKEN", "tok-web", 1);
  answer_user("alice");
  auto manager = load();
  std::string id = manager->start_device_login("github.com");
  EXPECT_TRUE(id.starts_with("login-"));
  EXPECT_TRUE(id.ends_with("-0"));
  auto seen = wait_for_end(*manager, id);
  EXPECT_EQ(phases(seen),
            (std::vector<std::string>{"starting", "awaitingCode", "polling", "success"}));
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[1]["code"], "ABCD-1234");
  EXPECT_EQ(seen[1]["url"], "https://github.com/login/device");
  EXPECT_EQ(seen[3]["account"]["id"], "github.com/alice");
  EXPECT_EQ(seen[3]["loginId"], id);
  EXPECT_EQ(gh_folders(), std::vector<fs::path>{"github.com-alice"});
  auto login_call = tools.calls_starting("gh auth login");
  ASSERT_EQ(login_call.size(), 1u);
  EXPECT_TRUE(login_call[0].starts_with(
      "gh auth login --hostname github.com --git-protocol https --web | GH_CONFIG_DIR=" +
      (github_dir / "gh" / ("pending-" + id)).string()));
}

TEST_F(DeviceSignInTest, FinishesWhileTheBrowserGhOpenedHoldsItsOutput) {
  setenv("STUB_GH_WEB", "browser", 1);
  setenv("STUB_GH_WEB_TOKEN", "tok-web", 1);
  answer_user("alice");
  auto manager = load();
  std::string id = manager->start_device_login("github.com");
  auto seen = wait_for_end(*manager, id);
  EXPECT_EQ(phases(seen),
            (std::vector<std::string>{"starting", "awaitingCode", "polling", "success"}));
  EXPECT_EQ(gh_folders(), std::vector<fs::path>{"github.com-alice"});
  const std::string pid = read_text(tools.bin() / "browser.pid");
  ASSERT_FALSE(pid.empty());
  EXPECT_EQ(::kill(std::stoi(pid), 0), 0) << "the stand-in browser is meant to outlive gh";
  ::kill(std::stoi(pid), SIGKILL);
}

TEST_F(DeviceSignInTest, FailureTexts) {
  auto manager = load();
  struct Case {
    std::string mode;
    std::string error;
  };
  for (const Case& c :
       std::vector<Case>{{"fail", "four three two"},
                         {"silent", "GitHub sign-in failed"},
                         {"leak", "*** is not valid HTTP 401: token *** rejected"},
                         {"leak-short", "GET /user?access_token=***%20*** failed error: ***"}}) {
    events.clear();
    setenv("STUB_GH_WEB", c.mode.c_str(), 1);
    std::string id = manager->start_device_login("github.com");
    auto seen = wait_for_end(*manager, id);
    EXPECT_EQ(phases(seen), (std::vector<std::string>{"starting", "failed"})) << c.mode;
    EXPECT_EQ(seen.back()["error"], c.error) << c.mode;
    EXPECT_TRUE(gh_folders().empty()) << c.mode;
  }
  // gh that signs in but GitHub refuses the identity request.
  events.clear();
  setenv("STUB_GH_WEB", "ok", 1);
  setenv("STUB_GH_WEB_TOKEN", "tok-web", 1);
  server.json_route("GET", "/user", {{"message", "Bad credentials"}}, 401);
  auto seen = wait_for_end(*manager, manager->start_device_login("github.com"));
  EXPECT_EQ(seen.back()["phase"], "failed");
  EXPECT_EQ(seen.back()["error"], "GitHub API error: Bad credentials");
  EXPECT_TRUE(gh_folders().empty());
}

// Every road by which gh's text reaches the user hides each form a token may take in it.
TEST_F(DeviceSignInTest, NoFormOfATokenInGhsTextIsShown) {
  seed({stored("alice")});
  auto manager = load(std::chrono::hours(1));
  const fs::path said = dir.path() / "said";
  setenv("STUB_GH_SAY", said.c_str(), 1);
  setenv("STUB_GH_WEB", "say", 1);
  setenv("STUB_GH_TOKEN", "say", 1);
  for (const testkit::TokenForm& form : testkit::token_forms()) {
    SCOPED_TRACE(form.name);
    write_text(said, form.text);
    events.clear();

    std::string id = manager->start_device_login("github.com");
    auto seen = wait_for_end(*manager, id);
    ASSERT_EQ(phases(seen), (std::vector<std::string>{"starting", "failed"}));
    const std::string device = seen.back()["error"];
    auto token_sign_in = manager->add_with_token("github.com", "say");
    ASSERT_FALSE(token_sign_in.has_value());
    EXPECT_TRUE(manager->refresh_inbox());
    const Json inbox_error = events.payloads(events::kReviewInbox).back()["error"];
    ASSERT_TRUE(inbox_error.is_string());

    for (const std::string& text :
         {device, token_sign_in.error().text, inbox_error.get<std::string>()}) {
      EXPECT_EQ(testkit::shown_piece(text, form), std::nullopt) << text;
      EXPECT_NE(text.find("***"), std::string::npos) << text;
      EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    }
  }
  unsetenv("STUB_GH_TOKEN");
  unsetenv("STUB_GH_SAY");
}

TEST_F(DeviceSignInTest, CancelStopsGhWithoutAFinalEvent) {
  setenv("STUB_GH_WEB", "wait", 1);
  auto manager = load();
  std::string id = manager->start_device_login("ghe.corp");
  ASSERT_TRUE(eventually([&] { return phases(events.payloads(events::kLogin)).size() >= 3; }));
  EXPECT_EQ(events.payloads(events::kLogin)[1]["url"], "https://ghe.corp/login/device");
  manager->cancel_login("login-unknown");
  manager->cancel_login(id);
  EXPECT_TRUE(
      eventually([&] { return !manager->has_pending_login(id); }, std::chrono::milliseconds(1000)));
  EXPECT_TRUE(gh_folders().empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(phases(events.payloads(events::kLogin)),
            (std::vector<std::string>{"starting", "awaitingCode", "polling"}));
}

TEST_F(DeviceSignInTest, CancelEndsTheTokenQueryAtOnce) {
  const fs::path pid_file = tools.bin() / "token-hang.pid";
  fs::remove(pid_file);
  setenv("STUB_GH_WEB", "ok", 1);
  setenv("STUB_GH_WEB_TOKEN", "tok-web", 1);
  setenv("STUB_GH_TOKEN", "hang", 1);
  auto manager = load();
  std::string id = manager->start_device_login("github.com");
  const bool asked = eventually([&] { return !read_text(pid_file).empty(); });
  unsetenv("STUB_GH_TOKEN");
  ASSERT_TRUE(asked) << "gh was never asked for the token";
  manager->cancel_login(id);
  EXPECT_TRUE(
      eventually([&] { return !manager->has_pending_login(id); }, std::chrono::milliseconds(1000)));
  const pid_t gh = std::stoi(read_text(pid_file));
  EXPECT_TRUE(eventually([&] { return ::kill(gh, 0) != 0; }, std::chrono::milliseconds(1000)))
      << "gh auth token outlived the cancel";
  EXPECT_TRUE(gh_folders().empty());
  EXPECT_TRUE(manager->store().list().empty());
  EXPECT_EQ(phases(events.payloads(events::kLogin)),
            (std::vector<std::string>{"starting", "awaitingCode", "polling"}));
}

TEST_F(ManagerTest, InboxLoadRules) {
  Json item = {{"id", "a/b#1"},    {"accountId", "github.com/x"},
               {"repo", "a/b"},    {"number", 1},
               {"title", "t"},     {"url", "u"},
               {"author", "x"},    {"reason", "assigned"},
               {"headRef", "h"},   {"rollup", "none"},
               {"isDraft", false}, {"updatedAt", "z"}};
  Json map_reason = item;
  map_reason["reason"] = {{"review_requested", nullptr}};
  Json bad_reason = item;
  bad_reason["reason"] = "mentioned";
  struct Case {
    Json file;
    size_t items;
  };
  // An item that cannot be read is left out alone (and said at start).
  std::vector<Case> cases = {{Json::array({item, map_reason}), 2},
                             {Json::array({item, bad_reason}), 1},
                             {Json::object(), 0}};
  for (const Case& c : cases) {
    // The file alone, without a copy an earlier case left.
    fs::remove(github_dir / "inbox.json.bak");
    write_text(github_dir / "inbox.json", c.file.dump());
    auto manager = load();
    EXPECT_EQ(manager->inbox_items().size(), c.items) << c.file.dump();
  }
  write_text(github_dir / "inbox.json", Json::array({item}).dump());
  auto manager = load();
  manager->emit_review_inbox();
  Json payload = events.payloads(events::kReviewInbox).back();
  EXPECT_EQ(payload["items"].size(), 1u);
  EXPECT_TRUE(payload["refreshedAt"].is_null());
  EXPECT_TRUE(payload["error"].is_null());
}

// inbox.json as a start finds it, damaged in each way a disk can damage it: the inbox comes back
// from the copy every write leaves, and what stood at the file's path is kept as it was.
TEST_F(ManagerTest, ADamagedInboxIsKeptAsItWasAndItsCopyLoaded) {
  const fs::path file = github_dir / "inbox.json";
  const fs::path copy = github_dir / "inbox.json.bak";
  std::vector<model::ReviewItem> good;
  for (int64_t number : {1, 2})
    good.push_back({.id = "a/b#" + std::to_string(number),
                    .account_id = "github.com/x",
                    .repo = "a/b",
                    .number = number,
                    .reason = model::ReviewReason::Assigned});
  ASSERT_TRUE(load()->persist_inbox(good));
  const std::string whole = read_text(file);
  ASSERT_EQ(read_text(copy), whole);
  auto kept = [&] {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(github_dir))
      if (entry.path().filename().string().starts_with("inbox.json.bad-"))
        found.push_back(entry.path());
    return found;
  };

  std::vector<testkit::Damage> forms = testkit::damaged_forms();
  forms.push_back({"not a list", [](const auto& path, const auto&) { write_text(path, "{}"); }});
  for (const testkit::Damage& form : forms) {
    SCOPED_TRACE(form.name);
    for (const fs::path& aside : kept()) fs::remove_all(aside);
    fs::remove_all(file);
    write_text(file, whole);
    form.make(file, whole);
    const std::string damaged = testkit::contents_of(file);

    support::StartupNotices notices;
    auto manager = GithubManager::load(
        events, runtime, [this] { return projects; }, github_dir, {}, &notices);
    ASSERT_TRUE(manager) << manager.error();
    EXPECT_EQ((*manager)->inbox_items(), good);
    ASSERT_EQ(kept().size(), 1u);
    EXPECT_TRUE(testkit::contents_of(kept()[0]) == damaged) << "not kept as it was";
    ASSERT_EQ(notices.list().size(), 1u);
    EXPECT_EQ(notices.list()[0].id, "inbox.json");
    EXPECT_EQ(notices.list()[0].title, "inbox.json was damaged");
    // A file is copied aside and stays until its rewrite lands; a folder can only be renamed.
    const std::string how =
        form.name == "a folder in its place"
            ? "It was renamed " + kept()[0].filename().string() + " and kept as it was"
            : "It is kept as it was in " + kept()[0].filename().string();
    EXPECT_TRUE(notices.list()[0].text.ends_with(". " + how +
                                                 "; its copy, inbox.json.bak, was loaded in its "
                                                 "place."))
        << notices.list()[0].text;
    EXPECT_EQ(read_text(file), whole);
  }
}

Json inbox_answer(std::vector<Json> review, std::vector<Json> assigned) {
  return {
      {"data", {{"reviewRequested", {{"nodes", review}}}, {"assigned", {{"nodes", assigned}}}}}};
}

Json node(std::string repo, int64_t number, std::string updated) {
  return {{"number", number}, {"repository", {{"nameWithOwner", repo}}}, {"updatedAt", updated}};
}

TEST_F(ManagerTest, InboxOverAccounts) {
  Account carol = stored("carol");
  carol.status = account::StatusNeedsReauth{};
  seed({stored("alice"), stored("bob"), carol});
  projects = {{"p-api", repo("api", {{"origin", "git@github.com:Acme/API.git"}})}};
  server.on_graphql([](const SeenRequest& r) {
    if (r.authorization == "Bearer tok-alice") {
      return FakeAnswer{.body =
                            inbox_answer({node("acme/api", 1, "2026-01-02"), node("x/y", 2, "")},
                                         {node("x/y", 3, "2026-01-03")})
                                .dump()};
    }
    return FakeAnswer{.status = 401, .body = R"({"message":"Bad credentials"})"};
  });
  auto manager = load();
  EXPECT_TRUE(manager->refresh_inbox());

  std::vector<std::string> ids;
  for (const auto& item : manager->inbox_items()) ids.push_back(item.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"x/y#3", "acme/api#1", "x/y#2"}));
  EXPECT_EQ(manager->inbox_items()[1].project_id, "p-api");
  EXPECT_EQ(manager->inbox_items()[0].account_id, "github.com/alice");
  EXPECT_EQ(server.requests_to("/graphql").size(), 2u);  // carol needs a sign-in first

  Json payload = events.payloads(events::kReviewInbox).back();
  EXPECT_EQ(payload["error"], "bob: GitHub API error: Bad credentials");
  EXPECT_TRUE(payload["refreshedAt"].is_number_integer());
  EXPECT_FALSE(manager->store().get("github.com/bob")->is_ok());
  EXPECT_EQ(events.payloads(events::kAccounts).size(), 1u);
  EXPECT_EQ(Json::parse(read_text(github_dir / "inbox.json")).size(), 3u);
  EXPECT_EQ(fs::status(github_dir / "inbox.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  EXPECT_TRUE(manager->refresh_inbox());
  EXPECT_EQ(server.requests_to("/graphql").size(), 3u);
  EXPECT_TRUE(events.payloads(events::kReviewInbox).back()["error"].is_null());
}

TEST_F(ManagerTest, AFailedWriteKeepsTheInboxAndTheAccountsAsTheirFilesHoldThem) {
  seed({stored("alice")});
  int round = 0;
  server.on_graphql([&](const SeenRequest&) {
    ++round;
    return FakeAnswer{.body = inbox_answer({node("x/y", round, "2026-01-02")}, {}).dump()};
  });
  auto manager = load(std::chrono::hours(1));
  ASSERT_TRUE(manager->refresh_inbox());
  ASSERT_EQ(manager->inbox_items().size(), 1u);
  const std::string kept = manager->inbox_items()[0].id;

  // Folders where the files are replaced make every write fail, even for root.
  for (const char* name : {"inbox.json", "accounts.json"}) {
    fs::remove(github_dir / name);
    fs::create_directory(github_dir / name);
  }
  const std::string inbox_refused =
      "failed to write " + (github_dir / "inbox.json").string() + ": Is a directory";
  auto refreshed = manager->refresh_inbox();
  ASSERT_FALSE(refreshed);
  EXPECT_EQ(refreshed.error().text, inbox_refused);
  ASSERT_EQ(manager->inbox_items().size(), 1u);
  EXPECT_EQ(manager->inbox_items()[0].id, kept);
  EXPECT_EQ(events.payloads(events::kReviewInbox).back()["error"], inbox_refused);

  auto removed = manager->remove_account("github.com/alice");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().text,
            "failed to write " + (github_dir / "accounts.json").string() + ": Is a directory");
  EXPECT_TRUE(manager->store().get("github.com/alice").has_value());
  EXPECT_TRUE(fs::exists(github_dir / "gh" / dir_name_for("github.com/alice") / "token"));
}

TEST_F(ManagerTest, EmptyInboxIsWrittenAsAnEmptyArray) {
  auto manager = load();
  EXPECT_TRUE(manager->refresh_inbox());
  EXPECT_EQ(read_text(github_dir / "inbox.json"), "[]");
  Json payload = events.payloads(events::kReviewInbox).back();
  EXPECT_EQ(support::to_compact(payload["items"]), "[]");
  EXPECT_TRUE(payload["error"].is_null());
}

TEST_F(ManagerTest, RefreshesAskedForMeanwhileRunOnceAfter) {
  seed({stored("alice")});
  server.on_graphql([](const SeenRequest&) {
    return FakeAnswer{.body = inbox_answer({}, {}).dump(), .delay = std::chrono::milliseconds(300)};
  });
  auto manager = load();
  std::thread first([&] { EXPECT_TRUE(manager->refresh_inbox()); });
  ASSERT_TRUE(eventually([&] { return server.requests_to("/graphql").size() == 1; }));
  std::thread second([&] { EXPECT_TRUE(manager->refresh_inbox()); });
  std::thread third([&] { EXPECT_TRUE(manager->refresh_inbox()); });
  second.join();
  // The late callers return only after a refresh that began after their request.
  EXPECT_EQ(events.payloads(events::kReviewInbox).size(), 2u);
  third.join();
  first.join();
  EXPECT_EQ(server.requests_to("/graphql").size(), 2u);
}

TEST_F(ManagerTest, TheLoopRefreshesAtOnceAndThenPeriodically) {
  auto manager = load(std::chrono::milliseconds(1500));
  manager->spawn();
  EXPECT_TRUE(eventually([&] { return !events.payloads(events::kReviewInbox).empty(); },
                         std::chrono::milliseconds(1000)))
      << "the first refresh waited for a period";
  EXPECT_TRUE(eventually([&] { return events.payloads(events::kReviewInbox).size() >= 2; }));
}

TEST(ManagerOptionsTest, TheApiOfEveryHostMovesOnlyToALoopbackAddress) {
  struct Case {
    std::optional<std::string> value;
    std::string expected;  // the API base of github.com and of ghe.corp, or the error
  };
  const std::string refused = "GROVEKEEP_GITHUB_API must be an http address on 127.0.0.1, not ";
  const std::vector<Case> cases = {
      {std::nullopt, "https://api.github.com https://ghe.corp/api/v3"},
      {"", "https://api.github.com https://ghe.corp/api/v3"},
      {"http://127.0.0.1:4123", "http://127.0.0.1:4123 http://127.0.0.1:4123"},
      {"http://127.0.0.1:4123/api", "http://127.0.0.1:4123/api http://127.0.0.1:4123/api"},
      {"https://api.example.com", refused + "\"https://api.example.com\""},
      {"http://127.0.0.1", refused + "\"http://127.0.0.1\""},
      {"http://127.0.0.1:", refused + "\"http://127.0.0.1:\""},
      {"http://127.0.0.1:80@example.com", refused + "\"http://127.0.0.1:80@example.com\""},
      {"http://127.0.0.1:80.example.com", refused + "\"http://127.0.0.1:80.example.com\""},
      {"http://127.0.0.1:123456", refused + "\"http://127.0.0.1:123456\""},
  };
  for (const Case& c : cases) {
    if (c.value)
      ::setenv("GROVEKEEP_GITHUB_API", c.value->c_str(), 1);
    else
      ::unsetenv("GROVEKEEP_GITHUB_API");
    auto options = options_from_environment();
    EXPECT_EQ(options
                  ? options->api_base_for("github.com") + " " + options->api_base_for("ghe.corp")
                  : options.error().text,
              c.expected)
        << c.value.value_or("unset");
  }
  ::unsetenv("GROVEKEEP_GITHUB_API");
}

}  // namespace
}  // namespace github
