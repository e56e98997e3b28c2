// The workspace git and file commands through the dispatcher, on real
// repositories with a bare origin.
#include <gtest/gtest.h>

#include "command_fixture.h"

namespace commands::testing {
namespace {

// Runs during static initialization, before main starts the tests, so the environment is in place
// when the first fixture is built. Googletest takes ownership of the object, so nothing here may
// delete it. The pointer mainly gives the registration call a place at namespace scope.
GitEnvironment* const g_env =
    static_cast<GitEnvironment*>(::testing::AddGlobalTestEnvironment(new GitEnvironment));

// Googletest builds a new object for each test, so every test starts with its own repository,
// project and workspaces. The initializers run in declaration order and lean on each other: the
// folder of h holds the repository, the project needs the repository, and the worktree needs the
// project's id. Moving a member up can make it read one that is not yet built.
struct GitCommands : ::testing::Test {
  Harness h;
  fs::path repo = make_repo_with_origin(h.dir.path(), "repo");
  Json project = h.ok("add_project", {{"path", repo.string()}});
  // The base workspace appears with the project, without a create call of its own, and its id is
  // the project's id plus "-base".
  std::string base_id = project["id"].get<std::string>() + "-base";
  Json worktree = h.ok("create_workspace", {{"projectId", project["id"]}});
  std::string ws_id = worktree["id"].get<std::string>();
  fs::path ws_path = worktree["path"].get<std::string>();
  // A quick chat is a workspace without a branch, which the push and merge refusals below rely on.
  Json quick = h.ok("create_quick_chat");
  std::string quick_id = quick["id"].get<std::string>();

  // The member initializers have already sent commands through the dispatcher. Clearing here lets
  // a test compare the whole log with just the lines its own commands cause.
  void SetUp() override { h.log.clear(); }
};

// An unknown id gets two kinds of answer. The four views for listing and diffing give an empty
// value of their usual shape, while reading one file and the commands that act on the repository
// report an error.
TEST_F(GitCommands, ReadViewsAnswerEmptyValuesForUnknownWorkspaces) {
  struct Case {
    std::string name;
    Json args;
    std::string want;
  };
  // The wanted text is what show makes of a result: "ok " and the JSON, or "err " and the message.
  // An empty diff is therefore a JSON string with its quotes, not a blank.
  const std::vector<Case> cases = {
      {"workspace_diff_stat",
       {{"workspaceId", "nope"}},
       R"(ok {"files":0,"insertions":0,"deletions":0})"},
      {"workspace_files", {{"workspaceId", "nope"}}, "ok []"},
      {"workspace_changes", {{"workspaceId", "nope"}}, "ok []"},
      {"workspace_file_diff", {{"workspaceId", "nope"}, {"file", "README.md"}}, R"(ok "")"},
      {"read_file", {{"workspaceId", "nope"}, {"file", "README.md"}}, "err unknown workspace"},
      {"commit_workspace", {{"workspaceId", "nope"}, {"message", "m"}}, "err unknown workspace"},
      {"list_remotes", {{"workspaceId", "nope"}}, "err unknown workspace"},
      {"push_workspace", {{"workspaceId", "nope"}}, "err unknown workspace"},
      {"merge_workspace", {{"workspaceId", "nope"}}, "err unknown workspace"},
      {"discard_file", {{"workspaceId", "nope"}, {"file", "README.md"}}, "err unknown workspace"},
  };
  for (const Case& c : cases) EXPECT_EQ(show(h.call(c.name, c.args)), c.want) << c.name;
  // The discard still refreshes the watcher's view of that id.
  EXPECT_EQ(h.log.lines(), std::vector<std::string>{"recompute nope"});
}

// A folder deleted behind the core's back (rm -rf) is no clean checkout: every command that
// works in the workspace's folder says it is gone, and the record stays.
TEST_F(GitCommands, AWorkspaceWhoseFolderWasDeletedSaysSo) {
  const std::string quick_path = quick["path"].get<std::string>();
  // One worktree and one quick chat lose their folders, since both kinds must give the same
  // answer. The base workspace keeps its folder and serves as the control at the end.
  fs::remove_all(ws_path);
  fs::remove_all(quick_path);
  struct Case {
    std::string name;
    Json args;
  };
  // The table is built per id because the arguments carry it. Changes are asked for with and
  // without a revision, so the missing folder has to be noticed on both routes and not reported as
  // an empty list.
  const auto cases_for = [](const std::string& id) {
    return std::vector<Case>{
        {"workspace_changes", {{"workspaceId", id}}},
        {"workspace_changes", {{"workspaceId", id}, {"against", "main"}}},
        {"workspace_diff_stat", {{"workspaceId", id}}},
        {"workspace_file_diff", {{"workspaceId", id}, {"file", "README.md"}}},
        {"workspace_files", {{"workspaceId", id}}},
        {"read_file", {{"workspaceId", id}, {"file", "README.md"}}},
        {"commit_workspace", {{"workspaceId", id}, {"message", "m"}}},
        {"discard_file", {{"workspaceId", id}, {"file", "README.md"}}},
        {"read_config", {{"scope", "project"}, {"workspaceId", id}}},
        {"write_config", {{"scope", "project"}, {"workspaceId", id}, {"content", "{}"}}},
    };
  };
  // Each id is paired with the path string the create command answered, because the error must
  // repeat that text exactly.
  for (const auto& [id, folder] :
       {std::pair{ws_id, worktree["path"].get<std::string>()}, std::pair{quick_id, quick_path}}) {
    for (const Case& c : cases_for(id))
      EXPECT_EQ(show(h.call(c.name, c.args)), "err workspace folder no longer exists: " + folder)
          << c.name << " " << c.args;
    // Checked after the whole table has run, write_config and discard_file included, as a command
    // that writes could otherwise recreate the folder while failing or succeeding.
    EXPECT_FALSE(fs::exists(folder)) << "nothing brings the folder back";
  }

  // Nothing is forgotten, and a folder that is there still answers.
  std::vector<std::string> ids;
  // The vector comparison fixes the order as well as the members: base first, then the worktree,
  // then the quick chat.
  for (const Json& ws : h.ok("list_workspaces")) ids.push_back(ws["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{base_id, ws_id, quick_id}));
  EXPECT_EQ(h.ok("workspace_files", {{"workspaceId", base_id}}).dump(), R"(["README.md"])");
  EXPECT_EQ(h.ok("workspace_diff_stat", {{"workspaceId", base_id}}).dump(),
            R"({"files":0,"insertions":0,"deletions":0})");
}

// README.md starts as the single line "hello", so adding "more" counts as 1 insertion and 0
// deletions. The untracked new.txt has no earlier version, and its 2 lines count as insertions.
TEST_F(GitCommands, ChangesAgainstAbsentNullAndHeadAreEqual) {
  write_text(ws_path / "README.md", "hello\nmore\n");
  write_text(ws_path / "new.txt", "a\nb\n");
  const Json absent = h.ok("workspace_changes", {{"workspaceId", ws_id}});
  EXPECT_EQ(absent.dump(),
            R"([{"path":"README.md","status":"modified","insertions":1,"deletions":0},)"
            R"({"path":"new.txt","status":"untracked","insertions":2,"deletions":0}])");
  // A JSON null must act like a missing key, not like a revision with an empty or odd name.
  EXPECT_EQ(h.ok("workspace_changes", {{"workspaceId", ws_id}, {"against", nullptr}}), absent);
  EXPECT_EQ(h.ok("workspace_changes", {{"workspaceId", ws_id}, {"against", "HEAD"}}), absent);
  // The totals include the untracked file: 1 line from README.md and 2 from new.txt make 3
  // insertions in 2 files.
  EXPECT_EQ(h.ok("workspace_diff_stat", {{"workspaceId", ws_id}}).dump(),
            R"({"files":2,"insertions":3,"deletions":0})");
  EXPECT_EQ(h.ok("workspace_files", {{"workspaceId", ws_id}}).dump(), R"(["README.md","new.txt"])");
}

TEST_F(GitCommands, AgainstAndFilesNeverReachGitAsOptions) {
  const fs::path out = h.dir.path() / "leak.txt";
  const std::string option = "--output=" + out.string();
  // The same bad revision ends differently in the two commands: the list of changes comes back
  // empty, while the diff of a file fails.
  EXPECT_EQ(show(h.call("workspace_changes", {{"workspaceId", ws_id}, {"against", option}})),
            "ok []");
  const auto diff = h.call("workspace_file_diff",
                           {{"workspaceId", ws_id}, {"file", "README.md"}, {"against", option}});
  EXPECT_FALSE(diff.has_value());
  EXPECT_FALSE(fs::exists(out)) << "git took the revision for an option";

  struct Case {
    std::string name;
    std::string file;
  };
  // The rows cover climbing out with ".." and an absolute path. The absolute one matters by
  // itself: joining a std::filesystem path with an absolute path drops the left side, so a check
  // that looks just for ".." would let it through.
  for (const Case& c : std::vector<Case>{{"read_file", "../../etc/passwd"},
                                         {"read_file", "/etc/passwd"},
                                         {"workspace_file_diff", "../outside.txt"},
                                         {"discard_file", "../README.md"}}) {
    EXPECT_EQ(show(h.call(c.name, {{"workspaceId", ws_id}, {"file", c.file}})),
              "err path escapes the workspace")
        << c.name << " " << c.file;
  }
}

TEST_F(GitCommands, FileDiffReadAndDiscard) {
  write_text(ws_path / "README.md", "changed\n");
  write_text(ws_path / "fresh.txt", "x\n");
  const Json tracked = h.ok("workspace_file_diff", {{"workspaceId", ws_id}, {"file", "README.md"}});
  // Only the changed lines are compared, as the diff's headers hold hashes that this test has no
  // need to fix.
  EXPECT_NE(tracked.get<std::string>().find("-hello\n+changed"), std::string::npos) << tracked;
  // Git has nothing to compare an untracked file with, yet the view must still show its content as
  // added lines.
  const Json untracked =
      h.ok("workspace_file_diff", {{"workspaceId", ws_id}, {"file", "fresh.txt"}});
  EXPECT_NE(untracked.get<std::string>().find("+x"), std::string::npos) << untracked;

  // The size is in bytes and counts the newline: "changed" is 7, plus 1 makes 8.
  EXPECT_EQ(
      h.ok("read_file", {{"workspaceId", ws_id}, {"file", "README.md"}}).dump(),
      R"({"path":"README.md","content":"changed\n","binary":false,"truncated":false,"size":8})");

  // Discarding means two things: a tracked file goes back to its committed text, and an untracked
  // file, having none, is deleted.
  EXPECT_EQ(show(h.call("discard_file", {{"workspaceId", ws_id}, {"file", "README.md"}})),
            "ok null");
  EXPECT_EQ(show(h.call("discard_file", {{"workspaceId", ws_id}, {"file", "fresh.txt"}})),
            "ok null");
  EXPECT_EQ(read_text(ws_path / "README.md"), "hello\n");
  EXPECT_FALSE(fs::exists(ws_path / "fresh.txt"));
  // One recompute per discard. The diffs and the read before them leave no line, so views do not
  // trigger the watcher.
  EXPECT_EQ(h.log.lines(), (std::vector<std::string>{"recompute " + ws_id, "recompute " + ws_id}));
}

TEST_F(GitCommands, CommitAnswersNothingToCommitWhenClean) {
  EXPECT_EQ(show(h.call("commit_workspace", {{"workspaceId", ws_id}, {"message", "empty"}})),
            "err nothing to commit");
  // The file is never staged by the test, so the commit command itself has to pick up untracked
  // files.
  write_text(ws_path / "a.txt", "a\n");
  const Json out = h.ok("commit_workspace", {{"workspaceId", ws_id}, {"message", "add a"}});
  EXPECT_NE(out.get<std::string>().find("add a"), std::string::npos) << out;
  EXPECT_EQ(git_ok(ws_path, {"log", "-1", "--format=%s"}), "add a\n");
}

TEST_F(GitCommands, PushNeedsABranchAndPokesOnlyOnSuccess) {
  EXPECT_EQ(show(h.call("push_workspace", {{"workspaceId", quick_id}})),
            "err workspace has no branch");
  EXPECT_EQ(show(h.call("merge_workspace", {{"workspaceId", quick_id}})),
            "err workspace has no branch");
  // Both refusals must leave the watcher alone, since nothing changed on the remote.
  EXPECT_TRUE(h.log.lines().empty());

  const std::string branch = worktree["branch"].get<std::string>();
  const Json pushed = h.ok("push_workspace", {{"workspaceId", ws_id}});
  EXPECT_EQ(pushed["branch"], branch);
  EXPECT_EQ(pushed["remote"], "origin");
  // The size check catches added or lost keys, though the value of the third key is not compared.
  EXPECT_EQ(pushed.size(), 3u);
  // Git puts two spaces before a branch that is not the current one, and the bare origin's HEAD is
  // not on this branch.
  EXPECT_EQ(git_ok(h.dir.path() / "repo-origin.git", {"branch", "--list", branch}),
            "  " + branch + "\n");
  EXPECT_EQ(h.log.lines(), std::vector<std::string>{"poke " + ws_id});

  // A rejected push: origin already has a history this branch does not contain.
  h.log.clear();
  // The second clone plays another writer. It has to come after the first push, because the
  // checkout needs the branch to exist on origin. Its pushed commit and the workspace's own later
  // commit share a parent but not a history, so the next push is no fast-forward and git refuses
  // it.
  git_ok(h.dir.path(), {"clone", "-q", (h.dir.path() / "repo-origin.git").string(), "other"});
  git_ok(h.dir.path() / "other", {"checkout", "-q", branch});
  write_text(h.dir.path() / "other" / "theirs.txt", "t\n");
  git_ok(h.dir.path() / "other", {"add", "theirs.txt"});
  git_ok(h.dir.path() / "other", {"commit", "-q", "-m", "theirs"});
  git_ok(h.dir.path() / "other", {"push", "-q", "origin", branch});
  write_text(ws_path / "mine.txt", "m\n");
  h.ok("commit_workspace", {{"workspaceId", ws_id}, {"message", "mine"}});
  const auto rejected = h.call("push_workspace", {{"workspaceId", ws_id}});
  // ASSERT stops the test here, because reading error() from a result that holds a value is not
  // allowed.
  ASSERT_FALSE(rejected.has_value());
  EXPECT_NE(rejected.error().text.find("rejected"), std::string::npos) << rejected.error();
  EXPECT_TRUE(h.log.lines().empty());
}

// The base has not moved since the workspace was created, so the merge just moves main forward to
// the feature commit. That is why the summary speaks of a fast-forward and the tip of main carries
// the workspace's own message.
TEST_F(GitCommands, MergeIntoTheBaseBranch) {
  write_text(ws_path / "feature.txt", "f\n");
  h.ok("commit_workspace", {{"workspaceId", ws_id}, {"message", "feature"}});
  const std::string branch = worktree["branch"].get<std::string>();
  const Json merged = h.ok("merge_workspace", {{"workspaceId", ws_id}});
  // Comparing the dumped text fixes the order of the keys too, since this Json type keeps the
  // order in which they were added.
  EXPECT_EQ(merged.dump(), Json({{"branch", branch},
                                 {"base", "main"},
                                 {"summary", "Fast-forward merged `" + branch + "` into `main`."}})
                               .dump());
  EXPECT_EQ(git_ok(repo, {"log", "-1", "--format=%s", "main"}), "feature\n");
  EXPECT_EQ(h.log.lines(), std::vector<std::string>{"poke " + ws_id});
}

// A worktree shares the configuration of its repository, so the worktree and the base workspace
// must list the same remotes.
TEST_F(GitCommands, RemotesComeFromTheRepositoryRoot) {
  const std::string url = (h.dir.path() / "repo-origin.git").string();
  const Json want = Json::array({Json{{"name", "origin"}, {"url", url}}});
  EXPECT_EQ(h.ok("list_remotes", {{"workspaceId", ws_id}}), want);
  EXPECT_EQ(h.ok("list_remotes", {{"workspaceId", base_id}}), want);
}

TEST_F(GitCommands, RenameBranchAfterATitle) {
  // The title has spaces, which git forbids in a branch name, so the command answers the name it
  // made. The test does not fix that name but compares it with what HEAD reports.
  const Json renamed =
      h.ok("rename_workspace_branch", {{"workspaceId", ws_id}, {"branch", "Fix the login page"}});
  ASSERT_TRUE(renamed.is_string()) << renamed;
  EXPECT_EQ(git_ok(ws_path, {"rev-parse", "--abbrev-ref", "HEAD"}),
            renamed.get<std::string>() + "\n");
  EXPECT_EQ(h.log.lines(), std::vector<std::string>{"recompute " + ws_id});
  // The same name again: nothing to rename, nothing refreshed.
  h.log.clear();
  // Null is the answer for a name that stays as it is, in contrast to the string a real rename
  // gives.
  EXPECT_EQ(show(h.call("rename_workspace_branch",
                        {{"workspaceId", ws_id}, {"branch", renamed.get<std::string>()}})),
            "ok null");
  EXPECT_TRUE(h.log.lines().empty());
}

// Git looks up a short name under refs/, refs/tags/ and refs/heads/ in turn, and later under
// refs/remotes/. A branch called "tags/v1" could thus be read as the tag v1. Such names are
// refused, while a leading "refs/heads/" is stripped, repeatedly if need be:
// "refs/heads/refs/heads/twice" becomes "twice".
TEST_F(GitCommands, RenamedBranchesAreNamesGitReadsAsThemselves) {
  struct Case {
    std::string wanted;
    Json answer;  // the new branch, or null when the name is refused
  };
  const std::vector<Case> cases = {
      {"refs/heads/main-fix", "main-fix"},
      {"refs/heads/refs/heads/twice", "twice"},
      {"refs/tags/v1", nullptr},
      {"tags/v1", nullptr},
      {"heads/other", nullptr},
      {"remotes/origin/x", nullptr},
      {"refs/remotes/origin/x", nullptr},
      {"origin/feature", nullptr},  // also refs/remotes/origin/feature
      {"feature/login", "feature/login"},
  };
  // The rows rename the same workspace one after another, so their order matters. A refused row
  // has to leave the branch of the row before it: after "refs/tags/v1" the checkout is still on
  // "twice".
  for (const Case& c : cases) {
    EXPECT_EQ(h.ok("rename_workspace_branch", {{"workspaceId", ws_id}, {"branch", c.wanted}}),
              c.answer)
        << c.wanted;
    // What the registry records is the branch git has checked out, so the next rename works.
    const std::string checked_out = git_ok(ws_path, {"symbolic-ref", "--short", "HEAD"});
    const Json listed = h.ok("list_workspaces");
    for (const Json& ws : listed)
      if (ws["id"] == ws_id)
        EXPECT_EQ(ws["branch"].get<std::string>() + "\n", checked_out) << c.wanted;
    // The pattern matches everything below refs/heads/refs/, so an empty answer shows that no full
    // ref name was taken literally as a branch name.
    EXPECT_EQ(git_ok(ws_path, {"for-each-ref", "--format=%(refname)", "refs/heads/refs/"}), "")
        << c.wanted;
  }
}

TEST_F(GitCommands, GitRefreshGoesToTheWatcher) {
  EXPECT_EQ(show(h.call("request_git_refresh", {{"workspaceId", ws_id}})), "ok null");
  EXPECT_EQ(h.log.lines(), std::vector<std::string>{"recompute " + ws_id});
}

}  // namespace
}  // namespace commands::testing
