/*
 * Checks that merging a workspace branch into its base leaves the user's checkout as it was: same
 * branch or commit, same uncommitted edits, no leftover stash. Each test shapes the history or the
 * checkout, calls merge_into_base() once and then asks git for the result. Both outcomes matter,
 * since a failed merge has to restore the checkout too.
 */
#include <gtest/gtest.h>

#include <string>

#include "git/repository.h"
#include "git_fixture.h"

namespace git_test {
namespace {

// The project's own checkout sits on "work" with the user's uncommitted changes; "feature" is a
// workspace branch to be merged into "main".
class MergeTest : public GitTest {
 protected:
  void SetUp() override {
    GitTest::SetUp();
    m_repo = make_repo("repo");
    sh(m_repo, {"checkout", "-q", "-b", "feature"});
    write(m_repo / "feature.txt", "feature\n");
    sh(m_repo, {"add", "feature.txt"});
    sh(m_repo, {"commit", "-q", "-m", "feature"});
    // "work" starts at main's commit, which leaves feature exactly one commit ahead of main, so a
    // merge is a fast-forward unless commit_on_main() runs first.
    sh(m_repo, {"checkout", "-q", "-b", "work", "main"});
  }

  // Moves main away from the commit feature grew from, which rules out a fast-forward, and returns
  // to "work". A file other than feature.txt merges without conflict.
  void commit_on_main(const std::string& file, const std::string& text) {
    sh(m_repo, {"checkout", "-q", "main"});
    write(m_repo / file, text);
    sh(m_repo, {"add", file});
    sh(m_repo, {"commit", "-q", "-m", "on main"});
    sh(m_repo, {"checkout", "-q", "work"});
  }

  // One tracked edit and one untracked file, because a plain git stash would leave the second
  // behind.
  void make_local_changes() {
    write(m_repo / "README", "user's edit\n");
    write(m_repo / "scratch.txt", "user's new file\n");
  }

  void expect_local_changes_back() {
    EXPECT_EQ(git::current_branch(m_repo), "work");
    EXPECT_EQ(read(m_repo / "README"), "user's edit\n");
    EXPECT_EQ(read(m_repo / "scratch.txt"), "user's new file\n");
    // An empty list shows that the changes were taken off the stash and not merely copied from it.
    EXPECT_EQ(sh(m_repo, {"stash", "list"}), "");
  }

  fs::path m_repo;
};

TEST_F(MergeTest, FastForwardWithLocalChangesPutsThemBack) {
  make_local_changes();
  EXPECT_EQ(git::merge_into_base(m_repo, "feature", "main"),
            "Fast-forward merged `feature` into `main`.");
  // Equal commits mean that main moved forward without a merge commit.
  EXPECT_EQ(sh(m_repo, {"rev-parse", "main"}), sh(m_repo, {"rev-parse", "feature"}));
  expect_local_changes_back();
}

TEST_F(MergeTest, DetachedCheckoutComesBackToItsCommit) {
  const std::string commit = sh(m_repo, {"rev-parse", "HEAD"});
  sh(m_repo, {"checkout", "-q", "--detach"});
  make_local_changes();
  EXPECT_EQ(git::merge_into_base(m_repo, "feature", "main"),
            "Fast-forward merged `feature` into `main`.");
  // A detached checkout has no branch to return to and reads as "HEAD", so the commit is compared
  // as well.
  EXPECT_EQ(git::current_branch(m_repo), "HEAD");
  EXPECT_EQ(sh(m_repo, {"rev-parse", "HEAD"}), commit);
  EXPECT_EQ(sh(m_repo, {"status", "--porcelain"}), " M README\n?? scratch.txt\n");
}

TEST_F(MergeTest, TrueMergeOnCleanCheckoutMakesNoStash) {
  commit_on_main("other.txt", "other\n");
  sh(m_repo, {"stash", "push", "-q", "-u", "-m", "users own"});  // nothing to stash: no entry
  write(m_repo / "keep.txt", "kept\n");
  // This entry belongs to the user. With a clean checkout the merge has nothing of its own to
  // restore, and popping the newest entry regardless would bring keep.txt back.
  sh(m_repo, {"stash", "push", "-q", "-u", "-m", "users own"});
  ASSERT_FALSE(fs::exists(m_repo / "keep.txt"));

  EXPECT_EQ(git::merge_into_base(m_repo, "feature", "main"), "Merged `feature` into `main`.");
  EXPECT_EQ(git::current_branch(m_repo), "work");
  // The user's older stash entry is neither popped nor dropped.
  EXPECT_NE(sh(m_repo, {"stash", "list"}).find("users own"), std::string::npos);
  EXPECT_FALSE(fs::exists(m_repo / "keep.txt"));
}

TEST_F(MergeTest, ConflictIsAbortedAndCheckoutRestored) {
  // Both branches now add feature.txt with different text, which git cannot merge by itself.
  commit_on_main("feature.txt", "conflicting\n");
  make_local_changes();
  auto result = git::merge_into_base(m_repo, "feature", "main");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().text.starts_with("merge failed: ")) << result.error();
  // Git keeps MERGE_HEAD while a merge is unfinished, so its absence shows the merge was aborted.
  EXPECT_FALSE(fs::exists(m_repo / ".git/MERGE_HEAD"));
  expect_local_changes_back();
  EXPECT_EQ(sh(m_repo, {"status", "--porcelain"}), " M README\n?? scratch.txt\n");
}

TEST_F(MergeTest, FailedCheckoutPutsChangesBack) {
  make_local_changes();
  // Here the switch to the base fails before any merge begins, and git's own message is passed on.
  auto result = git::merge_into_base(m_repo, "feature", "no-such-base");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text,
            "error: pathspec 'no-such-base' did not match any file(s) known to git");
  expect_local_changes_back();
}

TEST_F(MergeTest, FailedRestoreIsReportedWithTheStash) {
  make_local_changes();
  // Recreating the untracked file on the way back makes the stash pop fail.
  write(m_repo / ".git/hooks/post-checkout",
        "#!/bin/sh\n[ \"$(git rev-parse --abbrev-ref HEAD)\" = work ] && echo in the way > "
        "scratch.txt\nexit 0\n");
  // Git skips a hook that is not executable. The hook writes scratch.txt only when the branch is
  // "work", so the switch to main passes and the return meets the obstacle.
  fs::permissions(m_repo / ".git/hooks/post-checkout", fs::perms::owner_all);
  auto result = git::merge_into_base(m_repo, "feature", "main");
  ASSERT_FALSE(result);
  const std::string stash = sh(m_repo, {"rev-parse", "refs/stash"});
  ASSERT_FALSE(stash.empty());
  EXPECT_TRUE(result.error().text.starts_with(
      "Fast-forward merged `feature` into `main`. But restoring local changes failed: "))
      << result.error();
  // The merge itself stands, so the message has to name the stash commit from which the changes
  // can be recovered. The substr() drops the newline that ends git's output.
  EXPECT_TRUE(result.error().text.ends_with(
      "; your local changes are kept in the stash \"grovekeep-auto-stash\" (" +
      stash.substr(0, stash.size() - 1) + ")"))
      << result.error();
}

TEST_F(MergeTest, OptionLikeNamesAreRefused) {
  auto result = git::merge_into_base(m_repo, "--abort", "main");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "invalid branch name: --abort");
  EXPECT_EQ(git::current_branch(m_repo), "work");
}

}  // namespace
}  // namespace git_test
