// Workspace creation, removal, renames and settings on real repositories, with a bare repository
// as origin where the operation talks to a remote.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <sstream>

#include "fixture.h"
#include "project/ids.h"
#include "project/registry.h"
#include "project/registry_json.h"
#include "testkit/small_disk.h"

namespace project {
namespace {

using testing::git_ok;
using testing::make_bare;
using testing::make_repo;
using testing::read_text;
using testing::replay_clock;
using testing::TempDir;
using testing::write_text;
namespace fs = std::filesystem;

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new testing::GitEnvironment);

constexpr uint64_t kJollyFerret = 1000;  // codename_for(1000)
// A codename is worked out from a clock reading, so replaying fixed readings gives fixed branch
// and folder names. This reading gives sunny-otter; the tests meet it as a second try, where the
// name ends in "-2".
constexpr uint64_t kSunnyOtter = 97;

// Holds one real repository on `main` and a registry that already knows it. The repository and the
// `data` folder are siblings, so what the registry writes never shows up as a change in the
// repository.
class WorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_root = make_repo(m_tmp.path() / "repo");
    reload(replay_clock({kJollyFerret}));
  }
  // Replaces the registry with one freshly loaded from the same registry.json, as after a restart,
  // but with another clock or worktrees folder. Adding the repository again gives back the project
  // already on record, so the project id and the workspaces made earlier stay valid.
  void reload(NanoClock clock, std::optional<fs::path> worktrees = std::nullopt) {
    m_registry = Registry::load(data() / "registry.json", worktrees.value_or(data() / "worktrees"),
                                data() / "quick-chats", nullptr, std::move(clock))
                     .value();
    auto view = m_registry->add_project(m_root.string());
    ASSERT_TRUE(view) << view.error();
    m_project_id = view->project.id;
  }
  fs::path data() const { return m_tmp.path() / "data"; }
  fs::path registry_file() const { return data() / "registry.json"; }
  std::string stored_text() const { return read_text(registry_file()); }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failure
  // the caller gets an empty Workspace and goes on, so look at the first failure reported, not at
  // the ones that follow from it.
  Workspace create(const std::optional<std::string>& base = std::nullopt,
                   const std::optional<std::string>& prompt = std::nullopt) {
    auto ws = m_registry->create_workspace(m_project_id, base, prompt);
    EXPECT_TRUE(ws) << ws.error();
    return ws.value_or(Workspace{});
  }
  bool branch_exists(const std::string& name) {
    // The full name under refs/heads/ keeps a tag or a remote branch of the same name from
    // counting. git exits with an error when the ref is missing, which here means "no" and not a
    // failed test.
    return git::git(m_root, {"rev-parse", "--verify", "--quiet", "refs/heads/" + name}).has_value();
  }
  // The worktrees git knows of the repository, its own checkout first.
  std::vector<std::string> worktree_paths() {
    std::vector<std::string> out;
    std::istringstream lines(git_ok(m_root, {"worktree", "list", "--porcelain"}));
    for (std::string line; std::getline(lines, line);) {
      // The porcelain format starts each entry with "worktree " and the path. That prefix is nine
      // characters long, so "worktree /tmp/a b" gives "/tmp/a b", spaces included.
      if (line.starts_with("worktree ")) out.push_back(line.substr(9));
    }
    return out;
  }
  // Creates a workspace that must fail, and finds nothing of it: no branch, no worktree, no
  // folder under `worktrees` (which it made), the records as they were.
  void expect_a_failed_creation_left_nothing(const fs::path& worktrees) {
    // Expects a clock whose first reading is kJollyFerret, since the branch looked for below is
    // the one that reading would have made, and a `worktrees` folder that does not exist
    // beforehand.
    const RegistryData before = m_registry->snapshot();
    auto failed = m_registry->create_workspace(m_project_id, std::nullopt, std::nullopt);
    ASSERT_FALSE(failed);
    EXPECT_FALSE(failed.error().text.empty());
    EXPECT_FALSE(branch_exists("jolly-ferret"));
    EXPECT_EQ(worktree_paths(), std::vector<std::string>{m_root.string()});
    EXPECT_FALSE(fs::exists(worktrees)) << "the folders made for it are left";
    EXPECT_EQ(m_registry->snapshot(), before);
  }
  // The next creation takes the codename the failed one had; it is removed again afterwards.
  void expect_a_creation_starts_clean() {
    Workspace ws = create();
    // The name without a number shows that the branch is free again: a leftover jolly-ferret would
    // have sent the creation on to another name.
    EXPECT_EQ(ws.branch, "jolly-ferret");
    // The order matters. Removing a workspace keeps its branch, so the branch is deleted by hand,
    // and git refuses to delete a branch that a worktree still has checked out. The folder goes
    // last so that the next caller can again check that a failed creation leaves none.
    ASSERT_TRUE(m_registry->remove_workspace(ws.id, git::Force::Yes));
    git_ok(m_root, {"branch", "-D", "jolly-ferret"});
    fs::remove_all(data() / "worktrees");
  }
  // Makes registry.json unwritable (a folder in its place, which binds root too) until the
  // returned action puts it back.
  std::function<void()> unwritable_registry() {
    // The text has to be read before the file is replaced. The returned action holds its own copy
    // of it but refers to the fixture through `this`, so it must run before the test ends.
    const std::string text = stored_text();
    fs::remove(registry_file());
    fs::create_directory(registry_file());
    return [this, text] {
      fs::remove(registry_file());
      write_text(registry_file(), text);
    };
  }

  // Declared first and therefore destroyed last: the registry is gone before the folder it works
  // in.
  TempDir m_tmp;
  fs::path m_root;
  std::unique_ptr<Registry> m_registry;
  std::string m_project_id;
};

TEST_F(WorkspaceTest, CreateWorkspaceMakesAWorktreeOnACodenameBranch) {
  Workspace ws = create(std::nullopt, "build it");
  const std::string path = (data() / "worktrees" / m_project_id / "jolly-ferret").string();
  // The id is worked out from the worktree's path, which is made of the worktrees folder, the
  // project id and the codename.
  EXPECT_EQ(ws, (Workspace{.id = id_for(path),
                           .project_id = m_project_id,
                           .kind = WorkspaceKind::Worktree,
                           .path = path,
                           .branch = "jolly-ferret",
                           .base_branch = "main",
                           .init_prompt = "build it"}));
  EXPECT_EQ(git_ok(path, {"rev-parse", "--abbrev-ref", "HEAD"}), "jolly-ferret\n");
  EXPECT_EQ(m_registry->all_workspaces().back(), ws);
  // The root paired with the workspace is the repository's own folder, not the worktree's path.
  EXPECT_EQ(m_registry->workspace_with_root(ws.id), std::pair(ws, m_root.string()));
  auto stored = decode_registry(stored_text());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->workspaces.back(), ws);
}

TEST_F(WorkspaceTest, EmptyBaseUsesTheCurrentBranchAndDetachedHeadStartsAtTheCommit) {
  git_ok(m_root, {"checkout", "-q", "--detach"});
  Workspace ws = create(std::string());
  // A detached head has no branch name to record, so the base is stored as the text "HEAD". The
  // commit is compared separately, because that text alone does not say where the new branch
  // started.
  EXPECT_EQ(ws.base_branch, "HEAD");
  EXPECT_EQ(git_ok(ws.path, {"rev-parse", "HEAD"}), git_ok(m_root, {"rev-parse", "HEAD"}));
}

TEST_F(WorkspaceTest, CodenameAvoidsLocalBranchesButNotStrayFolders) {
  git_ok(m_root, {"branch", "jolly-ferret"});
  // The first reading gives jolly-ferret, which is taken. The second gives sunny-otter, and as
  // this is the second try the name gets "-2", although plain sunny-otter is free.
  reload(replay_clock({kJollyFerret, kSunnyOtter}));
  EXPECT_EQ(create().branch, "sunny-otter-2");

  reload(replay_clock({kJollyFerret}));
  // With the branch deleted the codename is free again, so the file at the worktree's path is the
  // one thing in the way. It is reported as an error and does not lead to another codename.
  git_ok(m_root, {"branch", "-D", "jolly-ferret"});
  const fs::path stray = data() / "worktrees" / m_project_id / "jolly-ferret";
  write_text(stray, "not a worktree");
  auto refused = m_registry->create_workspace(m_project_id, std::nullopt, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "worktree path already exists: " + stray.string());
  EXPECT_EQ(m_registry->all_workspaces().size(), 2u);  // base and sunny-otter-2
}

TEST_F(WorkspaceTest, CreationErrorsLeaveTheRegistryUnchanged) {
  const RegistryData before = m_registry->snapshot();
  EXPECT_EQ(m_registry->create_workspace("nope", std::nullopt, std::nullopt).error().text,
            "unknown project");
  // A base that starts with dashes would be read by git as an option, so it must be refused as a
  // name, with this exact text and not one of git's own messages.
  auto bad_base = m_registry->create_workspace(m_project_id, "--orphan", std::nullopt);
  ASSERT_FALSE(bad_base);
  EXPECT_EQ(bad_base.error().text, "invalid branch name: --orphan");
  auto missing_base = m_registry->create_workspace(m_project_id, "no-such-branch", std::nullopt);
  ASSERT_FALSE(missing_base);
  // The wording around the name is left open; the message just has to say which branch was
  // missing.
  EXPECT_NE(missing_base.error().text.find("no-such-branch"), std::string::npos)
      << missing_base.error();
  EXPECT_EQ(m_registry->snapshot(), before);
}

// A creation that fails after git made the worktree's branch undoes everything it made: the
// worktree, the branch, the worktree's folder and the folders above it, so that nothing is left
// that a person would have to find, and the next creation starts where this one did.
TEST_F(WorkspaceTest, ACreationThatFailsHalfwayLeavesNothingBehind) {
  struct Case {
    std::string name;
    // Sets the failure up; returns the action that takes it away again.
    std::function<std::function<void()>()> arrange;
  };
  const std::vector<Case> cases = {
      {"registry.json cannot be written", [&] { return unwritable_registry(); }},
      {"git fails after the checkout (a hook that fails)",
       [&]() -> std::function<void()> {
         // git runs post-checkout at the end of `worktree add`, when the branch and the files are
         // there, and passes on the hook's failure. Without the execute permission git would
         // ignore the hook and the creation would succeed.
         const fs::path hook = m_root / ".git" / "hooks" / "post-checkout";
         write_text(hook, "#!/bin/sh\nexit 1\n");
         fs::permissions(hook, fs::perms::owner_all);
         // Captures the path by value, since the local variable is gone by the time the action
         // runs.
         return [hook] { fs::remove(hook); };
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto restore = c.arrange();
    expect_a_failed_creation_left_nothing(data() / "worktrees");
    // The failure has to be taken away first, because the creation that follows is expected to
    // succeed in the same repository.
    restore();
    expect_a_creation_starts_clean();
  }
}

// The same when the disk fills while git checks the worktree out, after it made the branch.
TEST_F(WorkspaceTest, ACreationOnAFullDiskLeavesNothingBehind) {
  // 256 << 10 is 262144 bytes, or 256 KiB. The file committed below has 1 << 20 bytes, or 1 MiB,
  // four times as much, so checking it out cannot fit.
  auto disk = testkit::SmallDisk::mount(256 << 10);
  if (!disk) {
    GTEST_SKIP() << "a full disk is made with a small tmpfs, and none can be mounted here: "
                 << disk.error();
  }
  write_text(m_root / "big.bin", std::string(1 << 20, 'x'));
  git_ok(m_root, {"add", "big.bin"});
  git_ok(m_root, {"commit", "-q", "-m", "big"});
  // Just the worktrees go to the small disk. The repository and registry.json stay where they
  // were, so the commit above and the cleanup by git have room to work.
  reload(replay_clock({kJollyFerret}), (*disk)->path() / "worktrees");
  expect_a_failed_creation_left_nothing((*disk)->path() / "worktrees");
  // Back to the usual worktrees folder, where the large file fits and which the next helper
  // removes when it is done.
  reload(replay_clock({kJollyFerret}));
  expect_a_creation_starts_clean();
}

TEST_F(WorkspaceTest, RemovingADirtyWorktreeNeedsForceAndKeepsTheBranch) {
  Workspace ws = create();
  // Changes a file that is already tracked, so git sees the worktree as modified and refuses to
  // remove it without force.
  write_text(fs::path(ws.path) / "README.md", "changed\n");

  auto refused = m_registry->remove_workspace(ws.id, git::Force::No);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text.find("contains modified or untracked files"), std::string::npos)
      << refused.error();
  // The refusal comes from git, and the record must outlive it; otherwise the folder would stay on
  // disk with no workspace pointing to it.
  EXPECT_TRUE(m_registry->workspace_path(ws.id));

  ASSERT_TRUE(m_registry->remove_workspace(ws.id, git::Force::Yes));
  EXPECT_FALSE(m_registry->workspace_path(ws.id));
  EXPECT_FALSE(fs::exists(ws.path));
  EXPECT_TRUE(branch_exists("jolly-ferret"));
  EXPECT_EQ(m_registry->remove_workspace(ws.id, git::Force::Yes).error().text, "unknown workspace");
}

TEST_F(WorkspaceTest, RecreatingAWorktreeAtTheSamePathGivesTheSameId) {
  Workspace first = create();
  ASSERT_TRUE(m_registry->remove_workspace(first.id, git::Force::No));
  // The branch outlives its workspace. If it stayed, the second creation would avoid the codename
  // and get another path, and so another id.
  git_ok(m_root, {"branch", "-D", "jolly-ferret"});
  Workspace second = create();
  EXPECT_EQ(second.id, first.id);
}

TEST_F(WorkspaceTest, RemovingABaseWorkspaceOnlyDropsTheRecord) {
  const std::string base_id = base_workspace_id(m_project_id);
  // The path of a base workspace is the user's own repository. Removal may therefore forget the
  // record, but must not treat the folder as a worktree to delete.
  ASSERT_TRUE(m_registry->remove_workspace(base_id, git::Force::No));
  EXPECT_FALSE(m_registry->workspace_path(base_id));
  EXPECT_TRUE(fs::exists(m_root / "README.md"));
}

TEST_F(WorkspaceTest, QuickChatsGetScratchFoldersWithFreshNames) {
  // The first chat uses the first reading. The second chat reads the same value again, finds that
  // folder taken, and moves on to the third reading, which as a second try becomes sunny-otter-2.
  reload(replay_clock({kJollyFerret, kJollyFerret, kSunnyOtter}));
  auto first = m_registry->create_quick_chat("hello");
  ASSERT_TRUE(first) << first.error();
  const std::string path = (data() / "quick-chats" / "jolly-ferret").string();
  EXPECT_EQ(*first, (Workspace{.id = id_for(path),
                               .project_id = "__quick__",
                               .kind = WorkspaceKind::QuickChat,
                               .path = path,
                               .init_prompt = "hello"}));
  EXPECT_TRUE(fs::is_directory(path));

  auto second = m_registry->create_quick_chat(std::nullopt);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->path, (data() / "quick-chats" / "sunny-otter-2").string());
  // A quick chat has no repository behind it, so its own folder serves as its root.
  EXPECT_EQ(m_registry->workspace_project_root(second->id), second->path);
  EXPECT_TRUE(m_registry->list().at(0).workspaces.size() == 1) << "quick chats belong to no view";

  // A nested file makes the folder non-empty. Removal must clear the whole tree, and even without
  // force it does not stop at the content.
  write_text(fs::path(path) / "notes" / "a.txt", "x");
  ASSERT_TRUE(m_registry->remove_workspace(first->id, git::Force::No));
  EXPECT_FALSE(fs::exists(path));
}

// The folders that hold every worktree and every quick chat are the user's alone, whatever the
// process's umask lets other files be.
TEST_F(WorkspaceTest, TheFoldersAboveWorkspacesArePrivate) {
  // With a umask of 022 a plain mkdir would give 0755, so the 0700 checked below can only come
  // from the code asking for it. The umask belongs to the whole process and is put back before the
  // ASSERT, which may leave the test early.
  const mode_t umask_was = ::umask(022);
  create();
  auto quick = m_registry->create_quick_chat(std::nullopt);
  ::umask(umask_was);
  ASSERT_TRUE(quick) << quick.error();
  for (const fs::path& folder :
       {data() / "worktrees", data() / "worktrees" / m_project_id, data() / "quick-chats"})
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;
}

TEST_F(WorkspaceTest, QuickChatCreationFailureIsReported) {
  // A regular file where the folder should be makes creating it fail for root too, which a
  // permission bit would not.
  write_text(data() / "quick-chats", "a file in the way");
  auto refused = m_registry->create_quick_chat(std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text.starts_with("cannot create scratch directory: "))
      << refused.error();
}

// A registry.json edited by hand (or by anything else) must never make quick-chat removal delete
// files outside the quick-chats folder.
TEST_F(WorkspaceTest, QuickChatRemovalStaysInsideTheQuickChatsFolder) {
  const fs::path outside = m_tmp.path() / "precious";
  write_text(outside / "keep.txt", "user data");
  // `inner` is an ordinary folder that no tampered record names. It shows at the end whether
  // removing the quick-chats folder itself was refused.
  fs::create_directories(data() / "quick-chats" / "inner");
  fs::create_directory_symlink(outside, data() / "quick-chats" / "link");
  // `up` points to the parent of `precious`, so `up/precious` looks like a path inside quick-chats
  // and yet leads outside.
  fs::create_directory_symlink(m_tmp.path(), data() / "quick-chats" / "up");

  // The paths in turn: outside altogether, climbing out with `..`, a link that leads out, a path
  // that passes through such a link, and the quick-chats folder itself. Comparing the text of the
  // paths would catch the first but not the ones that go through links.
  const std::vector<std::string> paths = {
      outside.string(),
      (data() / "quick-chats" / ".." / ".." / "precious").string(),
      (data() / "quick-chats" / "link").string(),
      (data() / "quick-chats" / "up" / "precious").string(),
      (data() / "quick-chats").string(),
  };
  RegistryData tampered = m_registry->snapshot();
  for (size_t i = 0; i < paths.size(); ++i) {
    tampered.workspaces.push_back({.id = "q" + std::to_string(i),
                                   .project_id = "__quick__",
                                   .kind = WorkspaceKind::QuickChat,
                                   .path = paths[i]});
  }
  // Written with the registry's own encoder, so the file loads as valid and the odd paths reach
  // the removal code instead of the whole file being set aside.
  write_text(registry_file(), encode_registry(tampered));
  reload(replay_clock({kJollyFerret}));

  for (size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    // Removal reports success and drops the record, so a bad entry can still be got rid of; what
    // it must not do is delete what the path leads to.
    ASSERT_TRUE(m_registry->remove_workspace("q" + std::to_string(i), git::Force::No));
    EXPECT_EQ(read_text(outside / "keep.txt"), "user data");
    EXPECT_FALSE(m_registry->workspace_path("q" + std::to_string(i)));
  }
  EXPECT_TRUE(fs::is_directory(data() / "quick-chats" / "inner"));
}

class PrCheckoutTest : public WorkspaceTest {
 protected:
  void SetUp() override {
    WorkspaceTest::SetUp();
    // origin carries the pull request's head under refs/pull/7/head, as GitHub does.
    fs::path origin = make_bare(m_tmp.path() / "origin.git");
    git_ok(m_root, {"remote", "add", "origin", origin.string()});
    git_ok(m_root, {"push", "-q", "origin", "main"});
    git_ok(m_root, {"checkout", "-q", "-b", "contrib"});
    write_text(m_root / "feature.txt", "feature\n");
    git_ok(m_root, {"add", "feature.txt"});
    git_ok(m_root, {"commit", "-q", "-m", "feature"});
    // The commit is pushed under the pull ref alone. origin has no branch `contrib`, so a checkout
    // that looked for an ordinary branch would not find it.
    git_ok(m_root, {"push", "-q", "origin", "contrib:refs/pull/7/head"});
    // Kept with the newline git prints, because it is compared with other output of git_ok.
    m_head = git_ok(m_root, {"rev-parse", "HEAD"});
    // git does not delete the branch that is checked out, so `main` comes back first. Without
    // `contrib` the repository is left with no local branch for the pull request.
    git_ok(m_root, {"checkout", "-q", "main"});
    git_ok(m_root, {"branch", "-D", "contrib"});
  }
  PrCheckout checkout(int64_t number) {
    return {.name = "Add feature",
            .base_branch = "main",
            .url = "https://example.test/pull/" + std::to_string(number),
            .head_repo = "me/repo",
            .number = number};
  }
  std::string m_head;
};

TEST_F(PrCheckoutTest, ChecksThePullRequestOutOnItsOwnBranch) {
  // Branch and folder are both named after the number, not after a codename, which is why a second
  // workspace for the same number is refused below.
  auto ws = m_registry->create_workspace_from_pr(m_project_id, checkout(7));
  ASSERT_TRUE(ws) << ws.error();
  const std::string path = (data() / "worktrees" / m_project_id / "pr-7").string();
  EXPECT_EQ(*ws, (Workspace{.id = id_for(path),
                            .project_id = m_project_id,
                            .kind = WorkspaceKind::Worktree,
                            .path = path,
                            .branch = "pr-7",
                            .name = "Add feature",
                            .base_branch = "main",
                            .pr_number = 7,
                            .pr_url = "https://example.test/pull/7",
                            .pr_head_repo = "me/repo"}));
  EXPECT_EQ(git_ok(path, {"rev-parse", "HEAD"}), m_head);

  auto again = m_registry->create_workspace_from_pr(m_project_id, checkout(7));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, "a workspace for PR #7 already exists");

  ASSERT_TRUE(m_registry->remove_workspace(ws->id, git::Force::No));
  // Meanwhile the pull request was force-pushed to an unrelated history; the local pr-7, which
  // outlived the first workspace, must follow it.
  git_ok(m_root, {"checkout", "-q", "--orphan", "rewritten"});
  write_text(m_root / "other.txt", "other\n");
  git_ok(m_root, {"add", "other.txt"});
  git_ok(m_root, {"commit", "-q", "-m", "rewritten"});
  // An orphan branch shares no commit with the old head, so the push needs --force, and a fetch
  // into the local pr-7 cannot be a fast-forward.
  git_ok(m_root, {"push", "-q", "--force", "origin", "rewritten:refs/pull/7/head"});
  const std::string rewritten = git_ok(m_root, {"rev-parse", "HEAD"});
  git_ok(m_root, {"checkout", "-q", "main"});

  auto reused = m_registry->create_workspace_from_pr(m_project_id, checkout(7));
  ASSERT_TRUE(reused) << reused.error();
  EXPECT_EQ(reused->id, ws->id);
  // A branch reused as it was would still be at m_head. The new commit shows that it was moved to
  // what origin has now.
  EXPECT_EQ(git_ok(reused->path, {"rev-parse", "HEAD"}), rewritten);
}

// A pull-request checkout that cannot be recorded undoes what it made, and only that: the branch
// it fetched is deleted, a branch of that name that was there before stays.
TEST_F(PrCheckoutTest, ACheckoutThatCannotBeRecordedDeletesOnlyABranchItMade) {
  // The new-branch round runs first, and its cleanup is what makes pr-7 absent before the second
  // round creates it at `main`.
  for (bool there_before : {false, true}) {
    SCOPED_TRACE(there_before ? "pr-7 was there" : "pr-7 is new");
    if (there_before) git_ok(m_root, {"branch", "pr-7", "main"});
    auto restore = unwritable_registry();
    auto failed = m_registry->create_workspace_from_pr(m_project_id, checkout(7));
    // Called before the ASSERT, so registry.json is back even when the test ends there.
    restore();
    ASSERT_FALSE(failed);
    EXPECT_EQ(branch_exists("pr-7"), there_before);
    EXPECT_EQ(worktree_paths(), std::vector<std::string>{m_root.string()});
    EXPECT_FALSE(fs::exists(data() / "worktrees"));
  }
}

TEST_F(PrCheckoutTest, RefusesNumbersThatNameNoPullRequest) {
  const RegistryData before = m_registry->snapshot();
  // Pull request numbers start at 1, so zero and a negative number stand for the values below
  // that. The message repeats the number as given.
  for (int64_t number : {0, -5}) {
    auto ws = m_registry->create_workspace_from_pr(m_project_id, checkout(number));
    ASSERT_FALSE(ws);
    EXPECT_EQ(ws.error().text, "invalid pull request number: " + std::to_string(number));
  }
  EXPECT_EQ(m_registry->create_workspace_from_pr("nope", checkout(7)).error().text,
            "unknown project");
  // origin has just refs/pull/7/head, so fetching number 8 fails. The number itself is valid,
  // which makes this a failure during the work and not in the check before it; no folder or record
  // may remain.
  auto missing = m_registry->create_workspace_from_pr(m_project_id, checkout(8));
  ASSERT_FALSE(missing);
  EXPECT_FALSE(fs::exists(data() / "worktrees" / m_project_id / "pr-8"));
  EXPECT_EQ(m_registry->snapshot(), before);
}

TEST_F(PrCheckoutTest, BranchRenameAfterTitleOnlyWhereItIsDue) {
  Workspace ws = create();
  auto pr = m_registry->create_workspace_from_pr(m_project_id, checkout(7));
  ASSERT_TRUE(pr);
  auto quick = m_registry->create_quick_chat(std::nullopt);
  ASSERT_TRUE(quick);
  const std::string base_id = base_workspace_id(m_project_id);

  struct Case {
    std::string id;
    std::string title;
  };
  // Six calls that are not errors and yet rename nothing: a base, a pull-request and a quick-chat
  // workspace, then three titles for an ordinary one. "Jolly   Ferret!" becomes jolly-ferret, the
  // name it already has; "!!!" leaves no usable character; `main` is a branch that exists.
  for (const Case& c : std::vector<Case>{{base_id, "Fix it"},
                                         {pr->id, "Fix it"},
                                         {quick->id, "Fix it"},
                                         {ws.id, "Jolly   Ferret!"},
                                         {ws.id, "!!!"},
                                         {ws.id, "main"}}) {
    SCOPED_TRACE(c.title);
    auto renamed = m_registry->rename_branch_for_title(c.id, c.title);
    ASSERT_TRUE(renamed) << renamed.error();
    EXPECT_EQ(*renamed, std::nullopt);
  }
  EXPECT_EQ(m_registry->rename_branch_for_title("nope", "x").error().text, "unknown workspace");

  auto renamed = m_registry->rename_branch_for_title(ws.id, "Fix the Login page");
  ASSERT_TRUE(renamed) << renamed.error();
  // Letters are made small and the spaces become dashes. The name is then checked in three places
  // that must agree: the return value, the worktree's checkout and the record.
  EXPECT_EQ(*renamed, "fix-the-login-page");
  EXPECT_EQ(git_ok(ws.path, {"rev-parse", "--abbrev-ref", "HEAD"}), "fix-the-login-page\n");
  EXPECT_EQ(m_registry->workspace_with_root(ws.id)->first.branch, "fix-the-login-page");

  // Once pushed, the branch keeps its name.
  git_ok(ws.path, {"push", "-q", "origin", "fix-the-login-page"});
  // The outcome is again success without a name. Renaming now would part the local branch from the
  // one on origin.
  auto pushed = m_registry->rename_branch_for_title(ws.id, "Something else");
  ASSERT_TRUE(pushed);
  EXPECT_EQ(*pushed, std::nullopt);
}

TEST_F(WorkspaceTest, SettingsRewriteTheFileOnlyWhenAValueChanges) {
  Workspace ws = create(std::nullopt, "prompt");
  const git::PrStatus status{.number = 1,
                             .url = "u",
                             .state = git::PrState::Open,
                             .head_branch = "jolly-ferret",
                             .head_sha = "abc",
                             .checks = {},
                             .rollup = git::Rollup::None};
  // Differs from `status` by one check in the list, so the comparison has to look into the checks
  // and not stop at number, state and commit.
  git::PrStatus changed = status;
  changed.checks.push_back({.name = "ci",
                            .bucket = git::CheckBucket::Pending,
                            .state = "",
                            .url = std::nullopt,
                            .workflow = "w"});

  struct Case {
    std::string name;
    std::function<void()> apply;
    bool writes;
  };
  // The order is part of the test: each case starts from what the one before left, so "pr same"
  // means something only after "pr set". The setters for pull request, model, effort, branch and
  // prompt compare first and skip the write. Autofix mode and rename write regardless, even for an
  // unknown id, and an unknown id is not an error for the model either.
  const std::vector<Case> cases = {
      {"pr set", [&] { EXPECT_TRUE(m_registry->set_workspace_pr(ws.id, status)); }, true},
      {"pr same", [&] { EXPECT_TRUE(m_registry->set_workspace_pr(ws.id, status)); }, false},
      {"pr check added", [&] { EXPECT_TRUE(m_registry->set_workspace_pr(ws.id, changed)); }, true},
      {"pr cleared", [&] { EXPECT_TRUE(m_registry->set_workspace_pr(ws.id, std::nullopt)); }, true},
      {"pr none again", [&] { EXPECT_TRUE(m_registry->set_workspace_pr(ws.id, std::nullopt)); },
       false},
      {"model set", [&] { EXPECT_TRUE(m_registry->set_workspace_model(ws.id, "m")); }, true},
      {"model same", [&] { EXPECT_TRUE(m_registry->set_workspace_model(ws.id, "m")); }, false},
      {"effort none", [&] { EXPECT_TRUE(m_registry->set_workspace_effort(ws.id, std::nullopt)); },
       false},
      {"effort set", [&] { EXPECT_TRUE(m_registry->set_workspace_effort(ws.id, "high")); }, true},
      {"branch same", [&] { EXPECT_TRUE(m_registry->set_workspace_branch(ws.id, "jolly-ferret")); },
       false},
      {"branch new", [&] { EXPECT_TRUE(m_registry->set_workspace_branch(ws.id, "other")); }, true},
      {"prompt cleared", [&] { EXPECT_TRUE(m_registry->clear_init_prompt(ws.id)); }, true},
      {"prompt already clear", [&] { EXPECT_TRUE(m_registry->clear_init_prompt(ws.id)); }, false},
      {"autofix same", [&] { EXPECT_TRUE(m_registry->set_autofix_mode(ws.id, AutofixMode::Off)); },
       true},
      {"autofix unknown id",
       [&] { EXPECT_TRUE(m_registry->set_autofix_mode("nope", AutofixMode::Auto)); }, true},
      {"rename empty", [&] { EXPECT_TRUE(m_registry->rename_workspace(ws.id, "")); }, true},
      {"rename unknown id", [&] { EXPECT_TRUE(m_registry->rename_workspace("nope", "x")); }, true},
      {"model unknown id", [&] { EXPECT_TRUE(m_registry->set_workspace_model("nope", "m2")); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With the file gone, its presence after the call tells whether the call wrote. Removing a
    // file that is already missing is no error, so this also works after a case that did not
    // write.
    fs::remove(registry_file());
    c.apply();
    EXPECT_EQ(fs::exists(registry_file()), c.writes);
  }
  auto stored = m_registry->workspace_with_root(ws.id)->first;
  EXPECT_EQ(stored.name, "");
  EXPECT_EQ(stored.init_prompt, std::nullopt);
  EXPECT_EQ(stored.pr, std::nullopt);
  // Still "m": the last case gave "m2" to an unknown id, and that must not reach this workspace.
  EXPECT_EQ(m_registry->workspace_model(ws.id), "m");
  EXPECT_EQ(m_registry->workspace_effort(ws.id), "high");
  EXPECT_EQ(m_registry->workspace_model("nope"), std::nullopt);
}

TEST_F(WorkspaceTest, WorktreeOfAGoneProjectHasAPathButNoRoot) {
  Workspace ws = create();
  RegistryData orphaned = m_registry->snapshot();
  // Leaves the workspaces without the project they name. The file is loaded directly and not
  // through reload(), which would add the project again and undo this.
  orphaned.projects.clear();
  write_text(registry_file(), encode_registry(orphaned));
  auto registry =
      Registry::load(registry_file(), data() / "worktrees", data() / "quick-chats").value();

  EXPECT_EQ(registry->workspace_path(ws.id), ws.path);
  EXPECT_EQ(registry->workspace_with_root(ws.id), std::nullopt);
  EXPECT_EQ(registry->workspace_project_root(ws.id), std::nullopt);
  // Removing a worktree needs the repository it belongs to, and without the project there is none
  // to turn to, so the call fails.
  EXPECT_EQ(registry->remove_workspace(ws.id, git::Force::No).error().text, "unknown project");
  // A base workspace's path is the repository root itself, so it can still give a root when the
  // project's record is gone.
  EXPECT_EQ(registry->workspace_project_root(base_workspace_id(m_project_id)), m_root.string());
}

}  // namespace
}  // namespace project
