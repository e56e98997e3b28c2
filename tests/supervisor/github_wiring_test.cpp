// The supervisor on the real GitHub manager, against the loopback fake GitHub and a stub gh.
#include <gtest/gtest.h>

#include "fake_github.h"
#include "fixture.h"
#include "github/account.h"
#include "github/manager.h"
#include "stub_tools.h"

namespace supervisor::testing {
namespace {

using github::testing::FakeAnswer;
using github::testing::FakeGithub;
using github::testing::SeenRequest;
using github::testing::StubTools;

// Runs a Supervisor on a GithubManager loaded from real files, with everything on disk below one
// temp folder. The constructor prepares the account and the manager. start() then writes the
// registry and builds the supervisor, so a test scripts the server, calls start() and runs a pass
// through the tracker itself.
class GithubWiringTest : public ::testing::Test {
 protected:
  GithubWiringTest() {
    StubTools::install();
    // The token and accounts.json have to be on disk before load() is called on this folder. Each
    // stream is a temporary that closes at the end of its statement, so the text is flushed by
    // then.
    fs::create_directories(github_dir / "gh" / "alice");
    std::ofstream(github_dir / "gh" / "alice" / "token") << "tok-alice\n";
    github::account::Account alice{.id = "github.com/alice",
                                   .host = "github.com",
                                   .api_base = server.base(),
                                   .login = "alice",
                                   .orgs = {"alice"},
                                   .config_dir = (github_dir / "gh" / "alice").string()};
    std::ofstream(github_dir / "accounts.json") << github::account::accounts_to_file_text({alice});
    github::ManagerOptions options;
    // Whatever host is asked for, the answer is the loopback server's base, so a lookup cannot
    // wander off to the real service. The base is copied into the lambda, which therefore does not
    // refer back to the fixture.
    options.api_base_for = [base = server.base()](std::string_view) { return base; };
    // One hour is far longer than the test runs, so work repeated at this period does not come
    // round again in the middle of it.
    options.inbox_period = std::chrono::hours(1);
    manager = github::GithubManager::load(
                  emitter, runtime, [] { return std::vector<github::ProjectRoot>{}; }, github_dir,
                  options)
                  .value();
  }
  ~GithubWiringTest() override {
    // The supervisor is built on the runtime, the registry and the manager, so it is stopped and
    // destroyed before the runtime stops, and the files go last. sup is empty if start() was not
    // reached.
    if (sup) sup->stop();
    sup.reset();
    runtime.stop();
    fs::remove_all(tmp);
  }

  // One project per origin URL, each with one worktree "ws-<n>" on the branch "feat".
  void start(const std::vector<std::string>& origins) {
    project::RegistryData data;
    for (std::size_t i = 0; i < origins.size(); ++i) {
      fs::path root = tmp / ("repo-" + std::to_string(i));
      make_repo(root, "main");
      run_git(root, {"remote", "add", "origin", origins[i]});
      std::string pid = "p" + std::to_string(i);
      data.projects.push_back({.id = pid, .name = pid, .root_path = root.string()});
      // The index ties the names together: the second origin gives repo-1, project p1 and
      // workspace ws-1. The worktree path is a folder that is not created, so the recorded branch
      // "feat" is what the poll has to go by.
      data.workspaces.push_back({.id = "ws-" + std::to_string(i),
                                 .project_id = pid,
                                 .kind = WorkspaceKind::Worktree,
                                 .path = (tmp / "missing").string(),
                                 .branch = "feat"});
    }
    std::ofstream(tmp / "registry.json") << project::encode_registry(data);
    registry =
        project::Registry::load(tmp / "registry.json", tmp / "worktrees", tmp / "quick-chats")
            .value();
    sup.emplace(emitter, runtime, *registry, Peers{.pull_requests = *manager, .chat = chat});
  }

  // Members are built in this order and destroyed in reverse: tmp and github_dir are derived from
  // the holder, and sup comes last because it uses the members above it.
  testkit::TempDir tmp_holder{"gk-supervisor-gh"};
  fs::path tmp = tmp_holder.path();
  fs::path github_dir = tmp / "github";
  FakeGithub server;
  support::RecordingEmitter emitter;
  support::Runtime runtime;
  std::shared_ptr<github::GithubManager> manager;
  RecordingChat chat;
  std::unique_ptr<project::Registry> registry;
  std::optional<Supervisor> sup;
};

TEST_F(GithubWiringTest, PollsThroughTheAccountDefersWithoutOneAndSkipsWhatIsNotOnGithub) {
  // The handler gives the same answer to each query, so the request count further down is what
  // shows that a single workspace got as far as asking.
  server.on_graphql([](const SeenRequest& r) {
    Json vars = Json::parse(r.body)["variables"];
    EXPECT_EQ(vars["branch"], "feat");
    Json node = {{"number", 5},
                 {"url", "https://github.com/alice/api/pull/5"},
                 {"state", "OPEN"},
                 {"headRefName", "feat"},
                 {"headRefOid", "abc"}};
    return FakeAnswer{
        .body = Json{{"data", {{"repository", {{"pullRequests", {{"nodes", {node}}}}}}}}}.dump()};
  });
  // One origin for each outcome: a host with an account, a host without one, and a file URL that
  // names no GitHub repository.
  start({"https://github.com/alice/api.git", "https://ghe.corp/team/tool.git", "file:///srv/x"});
  sup->tracker().reconcile();

  // The scripted node carries no check results, hence the empty checks and the rollup None.
  const git::PrStatus expected{.number = 5,
                               .url = "https://github.com/alice/api/pull/5",
                               .state = git::PrState::Open,
                               .head_branch = "feat",
                               .head_sha = "abc",
                               .checks = {},
                               .rollup = git::Rollup::None};
  EXPECT_EQ(registry->all_workspaces()[0].pr, expected);
  // Three workspaces but one query: the other two are settled before anything is sent to the
  // GraphQL endpoint.
  EXPECT_EQ(server.requests_to("/graphql").size(), 1u);
  std::vector<Json> prs = emitter.payloads("workspace:pr");
  ASSERT_EQ(prs.size(), 1u);
  EXPECT_EQ(prs[0]["workspaceId"], "ws-0");
  EXPECT_EQ(prs[0]["status"], Json(expected));

  // The second repository's host has no account: no error on the workspace, retried next pass.
  auto deferred = sup->tracker().entry("ws-1");
  ASSERT_TRUE(deferred.has_value());
  EXPECT_FALSE(deferred->error.has_value());
  EXPECT_FALSE(deferred->last_poll.has_value());

  // The third is not on GitHub: no error either, and polled again only at the usual interval.
  auto skipped = sup->tracker().entry("ws-2");
  ASSERT_TRUE(skipped.has_value());
  EXPECT_FALSE(skipped->error.has_value());
  EXPECT_TRUE(skipped->last_poll.has_value());
}

}  // namespace
}  // namespace supervisor::testing
