// GitHub account, inbox and pull-request commands through the dispatcher,
// against the loopback fake GitHub and a stub gh; git is real (pushes go to
// a bare repository through pushInsteadOf, so origin still reads as GitHub).
#include <gtest/gtest.h>

#include <limits>

#include "app/project_lister.h"
#include "command_fixture.h"
#include "fake_github.h"
#include "github/account.h"
#include "github/login.h"
#include "github/manager.h"
#include "project/registry_json.h"
#include "stub_tools.h"
#include "support/atomic_file.h"

namespace commands::testing {
namespace {

// The unnamed namespace keeps this variable apart from one of the same name in another test file.
// Each such file registers an environment of its own, and googletest sets them all up before the
// first test.
GitEnvironment* const g_env =
    static_cast<GitEnvironment*>(::testing::AddGlobalTestEnvironment(new GitEnvironment));

using github::testing::FakeAnswer;
using github::testing::FakeGithub;

// Builds one pull request in the shape of a GraphQL node. The number also goes into the URL, so
// nodes with different numbers stay distinct, and the null avatar makes the reader cope with an
// author without a picture.
Json pr_node(int number, std::string title, bool fork = false) {
  return Json{{"number", number},
              {"title", std::move(title)},
              {"url", "https://github.com/acme/repo/pull/" + std::to_string(number)},
              {"isDraft", false},
              {"isCrossRepository", fork},
              {"updatedAt", "2026-01-01T00:00:00Z"},
              {"headRefName", "feature"},
              {"baseRefName", "main"},
              {"repository", {{"nameWithOwner", "acme/repo"}}},
              {"author", {{"login", "me"}, {"avatarUrl", nullptr}}}};
}

// SetUp prepares the repository, project and worktree but no GitHub manager. A test must call
// sign_in, or load_manager for a run without accounts, before it sends a GitHub command. Requests
// then go to the fake server, pushes go to the bare origin, and h.log shows which watcher calls
// followed.
struct GithubCommands : ::testing::Test {
  void SetUp() override {
    github::testing::StubTools::install().clear_calls();
    const fs::path origin = h.dir.path() / "origin.git";
    // The origin starts without a single branch and SetUp pushes nothing, so whatever a test later
    // finds there was pushed by the command under test.
    fs::create_directories(origin);
    git_ok(origin, {"init", "-q", "--bare", "-b", "main"});
    fs::create_directories(repo);
    git_ok(repo, {"init", "-q", "-b", "main"});
    write_text(repo / "README.md", "hi\n");
    git_ok(repo, {"add", "README.md"});
    git_ok(repo, {"commit", "-q", "-m", "initial"});
    git_ok(repo, {"remote", "add", "origin", "https://github.com/acme/repo.git"});
    // Git reads this setting backwards from how it looks: the middle of the key is the
    // replacement, and the value is the URL prefix to replace. It affects pushes alone, so fetch
    // URLs stay as they are.
    git_ok(repo, {"config", "url." + origin.string() + ".pushInsteadOf",
                  "https://github.com/acme/repo.git"});
    project_id = h.ok("add_project", {{"path", repo.string()}})["id"];
    ws = h.ok("create_workspace", {{"projectId", project_id}});
    h.log.clear();
  }

  // A signed-in account "github.com/me", as an earlier run stored it.
  void sign_in() {
    // The id is the host and the login joined by a slash. The API base is the address of the fake
    // server, and the organizations include "acme", the owner in the origin URL.
    github::account::Account a{.id = "github.com/me",
                               .host = "github.com",
                               .api_base = fake.base(),
                               .login = "me",
                               .orgs = {"me", "acme"}};
    // The folder name is derived from the id, so it can be filled in only once the account exists.
    a.config_dir = (github_dir / "gh" / github::dir_name_for(a.id)).string();
    fs::create_directories(a.config_dir);
    write_text(fs::path(a.config_dir) / "token", "tok-me\n");
    // The file has to be on disk before load_manager runs, because the manager learns of its
    // accounts by loading github_dir.
    write_text(github_dir / "accounts.json", github::account::accounts_to_file_text({a}));
    load_manager();
  }

  // Builds the manager from what is on disk and hands the dispatcher a plain pointer to it. The
  // fixture keeps ownership, so the pointer must be set again after each load, as a second call
  // replaces the first manager.
  void load_manager() {
    github::ManagerOptions options;
    options.api_base_for = [base = fake.base()](std::string_view) { return base; };
    // Short enough to keep the time-out test quick. The delayed answer in that test takes 3000 ms
    // and must stay well above this limit.
    options.request_limit = std::chrono::milliseconds(1500);
    manager = github::GithubManager::load(events, h.runtime, app::projects_of(*h.registry),
                                          github_dir, options)
                  .value();
    h.services.github = manager.get();
  }

  // Rewrites one workspace record on disk and reloads the registry.
  void edit_workspace(const std::string& id, const std::function<void(project::Workspace&)>& edit) {
    // The edit is made on a snapshot, so the live registry does not change until the file is
    // written and loaded again. An id that matches nothing leaves the data as it was.
    project::RegistryData data = h.registry->snapshot();
    for (project::Workspace& w : data.workspaces)
      if (w.id == id) edit(w);
    ASSERT_TRUE(support::write_file_atomic(h.registry->path(), project::encode_registry(data)));
    h.registry = project::Registry::load(h.registry->path(), h.registry->worktrees_dir(),
                                         h.registry->quick_chats_dir())
                     .value();
    // The services hold a plain pointer, which would still name the replaced registry without this
    // line.
    h.services.registry = h.registry.get();
  }

  // Declared first because the paths below are built from its temporary folder, and therefore also
  // destroyed last.
  Harness h;
  FakeGithub fake;
  support::RecordingEmitter events;
  fs::path repo = h.dir.path() / "repo";
  fs::path github_dir = h.dir.path() / "data" / "github";
  // Stands after h, fake and events, so it is destroyed before them and never outlives the emitter
  // it was given.
  std::shared_ptr<github::GithubManager> manager;
  std::string project_id;
  Json ws;
};

TEST_F(GithubCommands, AccountsAndInboxWithoutAnyAccount) {
  load_manager();
  EXPECT_EQ(show(h.call("github_list_accounts")), "ok []");
  EXPECT_EQ(show(h.call("github_review_inbox")), "ok []");
  EXPECT_EQ(show(h.call("github_detect_account", {{"projectId", project_id}})), "ok null");
  // An unknown project is no error for detection, which answers null as it does for a project
  // without an account. Listing pull requests, at the end of this test, does tell the two apart.
  EXPECT_EQ(show(h.call("github_detect_account", {{"projectId", "nope"}})), "ok null");
  EXPECT_EQ(show(h.call("github_cancel_login", {{"loginId", "login-1"}})), "ok null");
  // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
  // rest of the message open.
  EXPECT_EQ(
      show(h.call("github_remove_account", {{"accountId", 5}}))
          .rfind("err invalid args `accountId` for command `github_remove_account`: invalid type: "
                 "integer `5`",
                 0),
      0u);
  // Drops whatever was emitted so far, so that the names below belong to the resync. They are read
  // straight after the call, so both events must be out, in this order, before the command
  // answers.
  events.clear();
  EXPECT_EQ(show(h.call("resync_github")), "ok null");
  std::vector<std::string> names;
  for (const auto& e : events.events()) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"github:accounts", "github:review_inbox"}));
  const auto no_account = h.call("list_project_prs", {{"projectId", project_id}});
  ASSERT_FALSE(no_account.has_value());
  EXPECT_EQ(no_account.error().text.rfind("no GitHub account signed in for ", 0), 0u)
      << no_account.error();
  EXPECT_EQ(show(h.call("list_project_prs", {{"projectId", "nope"}})), "err unknown project");
}

// A pull request can match several searches but is listed once, under the first that holds it, in
// the order mine, review, assigned. Number 2 is in mine and assigned and stays "mine"; number 3 is
// in review and assigned and becomes "review_requested". The node without a number is dropped and
// does not spoil the list.
TEST_F(GithubCommands, ListProjectPrsKeepsTheFirstBucket) {
  sign_in();
  EXPECT_EQ(h.ok("github_detect_account", {{"projectId", project_id}})["id"], "github.com/me");
  fake.on_graphql([](const github::testing::SeenRequest&) {
    return FakeAnswer{
        .body = Json{{"data",
                      {{"mine", {{"nodes", Json::array({pr_node(1, "a"), pr_node(2, "b")})}}},
                       {"review", {{"nodes", Json::array({pr_node(3, "c")})}}},
                       {"assigned",
                        {{"nodes", Json::array({pr_node(2, "b"), pr_node(3, "c"),
                                                Json{{"title", "no number"}}})}}}}}}
                    .dump()};
  });
  const Json prs = h.ok("list_project_prs", {{"projectId", project_id}});
  std::vector<std::string> got;
  for (const Json& p : prs)
    got.push_back(std::to_string(p["number"].get<int>()) + " " + p["bucket"].get<std::string>());
  EXPECT_EQ(got, (std::vector<std::string>{"1 mine", "2 mine", "3 review_requested"}));

  // GraphQL can send errors and data together. The error must win, or a partial answer would look
  // like an empty list.
  fake.on_graphql([](const github::testing::SeenRequest&) {
    return FakeAnswer{.body = R"({"errors":[{"message":"boom"}],"data":{"mine":{"nodes":[]}}})"};
  });
  EXPECT_EQ(show(h.call("list_project_prs", {{"projectId", project_id}})),
            "err GitHub GraphQL error: boom");
}

TEST_F(GithubCommands, CheckoutRefusalsStartNothing) {
  sign_in();
  struct Case {
    std::string answer;
    std::string want;
  };
  // The rows separate three failures: an error beats the data beside it, a null repository means
  // not found, and a null pull request inside a real repository counts as unreadable.
  for (const Case& c : std::vector<Case>{
           {R"({"errors":[{"message":"bad"}],"data":{"repository":{"pullRequest":null}}})",
            "err GitHub GraphQL error: bad"},
           {R"({"data":{"repository":null}})", "err pull request not found"},
           {R"({"data":{"repository":{"pullRequest":null}}})", "err could not parse pull request"},
       }) {
    fake.on_graphql(
        [&c](const github::testing::SeenRequest&) { return FakeAnswer{.body = c.answer}; });
    EXPECT_EQ(
        show(h.call("create_workspace_from_pr", {{"projectId", project_id}, {"prNumber", 7}})),
        c.want);
  }
  EXPECT_EQ(show(h.call("create_workspace_from_pr", {{"projectId", "nope"}, {"prNumber", 7}})),
            "err unknown project");
  EXPECT_TRUE(h.log.lines().empty()) << "no watch, no reconcile";
}

// A number that names no pull request is refused before any account is looked up or GitHub is
// asked, signed in or not.
TEST_F(GithubCommands, CheckoutOfANumberBelowOneAsksNobody) {
  struct Case {
    bool signed_in;
    int64_t number;
    std::string want;
  };
  // The signed-out rows have to come first, because the loop signs in once and never signs out.
  // The smallest 64-bit value shows that the number is neither narrowed nor negated on its way
  // into the message.
  const std::vector<Case> cases = {
      {false, 0, "err invalid pull request number: 0"},
      {false, -5, "err invalid pull request number: -5"},
      {true, 0, "err invalid pull request number: 0"},
      {true, std::numeric_limits<int64_t>::min(),
       "err invalid pull request number: -9223372036854775808"},
  };
  load_manager();
  for (const Case& c : cases) {
    if (c.signed_in && h.ok("github_list_accounts").empty()) sign_in();
    // Counting before the call leaves out requests made earlier, such as while signing in, so the
    // comparison covers this command alone.
    const size_t asked = fake.requests().size();
    EXPECT_EQ(show(h.call("create_workspace_from_pr",
                          {{"projectId", project_id}, {"prNumber", c.number}})),
              c.want)
        << c.number;
    EXPECT_EQ(fake.requests().size(), asked) << c.number;
  }
  EXPECT_TRUE(h.log.lines().empty()) << "no watch, no reconcile";
  EXPECT_EQ(h.ok("list_workspaces").size(), 2u) << "the base and the fixture's worktree only";
}

TEST_F(GithubCommands, CreatePrPushesThenOpensThePullRequest) {
  sign_in();
  const std::string id = ws["id"];
  const std::string branch = ws["branch"];
  // The one route the creation needs. Its html_url is what the command hands back as url.
  fake.json_route("POST", "/repos/acme/repo/pulls",
                  {{"html_url", "https://github.com/acme/repo/pull/9"}}, 201);
  const Json pr =
      h.ok("create_workspace_pr", {{"workspaceId", id}, {"title", " T "}, {"body", ""}});
  EXPECT_EQ(
      pr.dump(),
      Json({{"branch", branch}, {"base", "main"}, {"url", "https://github.com/acme/repo/pull/9"}})
          .dump());
  const auto sent = fake.requests_to("/repos/acme/repo/pulls");
  ASSERT_EQ(sent.size(), 1u);
  // The title goes out with its spaces untouched and the empty body is still sent as an empty
  // string, so the command must neither trim nor drop them.
  EXPECT_EQ(sent[0].body,
            Json({{"title", " T "}, {"head", branch}, {"base", "main"}, {"body", ""}}).dump());
  // Proves that the push reached the bare repository, since GitHub can open a pull request only
  // for a branch it already has.
  EXPECT_EQ(git_ok(h.dir.path() / "origin.git", {"branch", "--list", branch}),
            "  " + branch + "\n");
  EXPECT_EQ(h.log.lines(), std::vector<std::string>{"poke " + id});
}

TEST_F(GithubCommands, CreatePrAfterATimeOutOrADuplicateAnswersTheExistingOne) {
  sign_in();
  const std::string id = ws["id"];
  const std::string branch = ws["branch"];
  // The state of the branch's pull request as GitHub answers it after the failed creation.
  auto state = std::make_shared<std::string>("OPEN");
  // The handler shares the state string and reads it at each request, so assigning to it below
  // changes the next answer without a new handler. The branch is copied into the handler.
  fake.on_graphql([branch, state](const github::testing::SeenRequest&) {
    return FakeAnswer{
        .body = Json{{"data",
                      {{"repository",
                        {{"pullRequests",
                          {{"nodes", Json::array({{{"number", 4},
                                                   {"url", "https://github.com/acme/repo/pull/4"},
                                                   {"state", *state},
                                                   {"headRefName", branch},
                                                   {"headRefOid", "abc"}}})}}}}}}}}
                    .dump()};
  });
  // The answer would be a success, but it comes after 3000 ms and the client gives up at 1500 ms.
  // The caller cannot tell whether the pull request was created, so the command has to look it up
  // by branch.
  const FakeAnswer timed_out{.status = 201, .body = "{}", .delay = std::chrono::milliseconds(3000)};
  const FakeAnswer duplicate{
      .status = 422,
      .body =
          R"({"message":"Validation Failed","errors":[{"message":"A pull request already exists for acme:)" +
          branch + R"(."}]})"};
  // Both failures can mean that the pull request is there, so both must end with the URL of number
  // 4 and one poke, just like a normal creation.
  for (const FakeAnswer& creation : {timed_out, duplicate}) {
    h.log.clear();
    fake.route("POST", "/repos/acme/repo/pulls", creation);
    EXPECT_EQ(
        h.ok("create_workspace_pr", {{"workspaceId", id}, {"title", "t"}, {"body", "b"}})["url"],
        "https://github.com/acme/repo/pull/4")
        << creation.status;
    EXPECT_EQ(h.log.lines(), std::vector<std::string>{"poke " + id});
  }
  // A closed or merged pull request of the branch is not the one just asked for: the creation's
  // own failure stands.
  struct Gone {
    const char* state;
    const FakeAnswer& creation;
    std::string want;
  };
  // The expected text is GitHub's top-level message, not the nested one about the existing pull
  // request. After a time-out the time-out itself is reported, so the lookup never hides the first
  // failure.
  for (const Gone& c : {Gone{"CLOSED", duplicate, "err GitHub API error: Validation Failed"},
                        Gone{"MERGED", duplicate, "err GitHub API error: Validation Failed"},
                        Gone{"CLOSED", timed_out, "err GitHub request timed out"}}) {
    h.log.clear();
    *state = c.state;
    fake.route("POST", "/repos/acme/repo/pulls", c.creation);
    EXPECT_EQ(
        show(h.call("create_workspace_pr", {{"workspaceId", id}, {"title", "t"}, {"body", "b"}})),
        c.want)
        << c.state << " " << c.creation.status;
    EXPECT_TRUE(h.log.lines().empty()) << c.state;
  }
  // Another refusal is reported as it came.
  h.log.clear();
  fake.json_route("POST", "/repos/acme/repo/pulls", {{"message", "Forbidden"}}, 403);
  EXPECT_EQ(
      show(h.call("create_workspace_pr", {{"workspaceId", id}, {"title", "t"}, {"body", "b"}})),
      "err GitHub API error: Forbidden");
  EXPECT_TRUE(h.log.lines().empty());
}

TEST_F(GithubCommands, CreatePrRefusalsBeforeAnyRequest) {
  sign_in();
  const std::string id = ws["id"];
  const Json quick = h.ok("create_quick_chat");
  // Goes through the file on disk because no command in this test can mark a workspace as
  // following a fork.
  edit_workspace(id, [](project::Workspace& w) { w.pr_is_fork = true; });
  EXPECT_EQ(
      show(h.call("create_workspace_pr", {{"workspaceId", id}, {"title", "t"}, {"body", ""}})),
      "err this workspace tracks a fork PR \xE2\x80\x94 push access isn't available");
  // Counts bytes, not characters: 32 before the dash, 3 for the dash in UTF-8 and 28 after it make
  // 63.
  EXPECT_EQ(std::string("this workspace tracks a fork PR \xE2\x80\x94 push access isn't available")
                .size(),
            63u);
  EXPECT_EQ(show(h.call("create_workspace_pr",
                        {{"workspaceId", quick["id"]}, {"title", "t"}, {"body", ""}})),
            "err workspace has no branch");
  EXPECT_EQ(
      show(h.call("create_workspace_pr", {{"workspaceId", "nope"}, {"title", "t"}, {"body", ""}})),
      "err unknown workspace");
  // Neither a creation request nor a pushed branch may be left behind, so each refusal has to come
  // before the push, the first step of opening a pull request.
  EXPECT_TRUE(fake.requests_to("/repos/acme/repo/pulls").empty());
  EXPECT_EQ(git_ok(h.dir.path() / "origin.git", {"branch", "--list"}), "");
}

TEST_F(GithubCommands, PrStatusByTheRecordedBranch) {
  sign_in();
  const std::string id = ws["id"];
  // An empty list of nodes means the branch has no pull request, which is a null answer and not an
  // error.
  fake.on_graphql([](const github::testing::SeenRequest&) {
    return FakeAnswer{.body = R"({"data":{"repository":{"pullRequests":{"nodes":[]}}}})"};
  });
  EXPECT_EQ(show(h.call("workspace_pr_status", {{"workspaceId", id}})), "ok null");
  // Owner and name come from the origin URL, acme/repo, and the branch from the workspace's
  // record. The last request is the one to read, as signing in may have caused others before it.
  const Json body = Json::parse(fake.requests().back().body);
  EXPECT_EQ(body["variables"],
            Json({{"owner", "acme"}, {"name", "repo"}, {"branch", ws["branch"]}}));
  EXPECT_EQ(show(h.call("workspace_pr_status", {{"workspaceId", "nope"}})),
            "err unknown workspace");
}

}  // namespace
}  // namespace commands::testing
