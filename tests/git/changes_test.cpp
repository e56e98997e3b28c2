/*
 * Checks the views git gives of a working folder (changed files, line totals, one file's diff, the
 * file list and the combined state) against real repositories set up by running git. ChangesTest
 * shares one scene holding modified, added, deleted, renamed and untracked files at once, so a
 * file added there alters both the expected list and the totals. WorkspaceStateTest takes a
 * repository through successive states and uses the separate views as the reference for the
 * combined reading, with and without counts kept from an earlier call. ChangeViewsTest builds its
 * own small folders for the cases without a repository, without commits or without a folder.
 */
#include "git/changes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "git/repository.h"
#include "git_fixture.h"

namespace git_test {
namespace {

using git::DiffStat;
using git::FileChange;

// One repository with every kind of change the views distinguish.
class ChangesTest : public GitTest {
 protected:
  void SetUp() override {
    // The base SetUp must come first: it creates m_root and the git configuration with the user
    // name that the commits below need.
    GitTest::SetUp();
    m_repo = make_repo("repo");
    write(m_repo / "a.txt", "one\ntwo\nthree\n");
    write(m_repo / "gone.txt", "x\ny\n");
    write(m_repo / "bin.dat", std::string("\0\1\2", 3));
    write(m_repo / "old.txt", "alpha\nbeta\ngamma\ndelta\n");
    sh(m_repo, {"add", "."});
    sh(m_repo, {"commit", "-q", "-m", "files"});

    // From here on the tree differs from HEAD. The changes to a.txt, gone.txt and bin.dat stay
    // unstaged, while the rename and added.txt go into the index, so a view has to cover both to
    // be complete.
    write(m_repo / "a.txt", "one\n2\nthree\n");
    fs::remove(m_repo / "gone.txt");
    write(m_repo / "bin.dat", std::string("\0\3", 2));
    sh(m_repo, {"mv", "old.txt", "new.txt"});
    // This line is appended after the staged move and stays unstaged. The file must still be
    // paired with old.txt, giving 1 insertion rather than 5 added and 4 deleted lines.
    write(m_repo / "new.txt", "alpha\nbeta\ngamma\ndelta\nepsilon\n");
    write(m_repo / "added.txt", "1\n2\n");
    sh(m_repo, {"add", "added.txt"});

    // The untracked files start here. The first two differ only in the final newline, and both
    // must count as 3 lines.
    write(m_repo / "u3.txt", "a\nb\nc");
    write(m_repo / "u3n.txt", "a\nb\nc\n");
    write(m_repo / "empty.txt", "");
    // The second line is not valid UTF-8, so this file is expected to count 0 insertions although
    // it holds two newlines.
    write(m_repo / "bad.txt", "ok\n\xff\xfe\n");
    write(m_repo / "dir/nested.txt", "x\n");
    write(m_repo / "\xc3\xa4 b.txt", "umlaut\n");
    // Neither may be read: one would stall the reader, the other never end.
    ASSERT_EQ(mkfifo((m_repo / "fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", m_repo / "link-to-zero");
  }

  fs::path m_repo;
};

TEST_F(ChangesTest, EveryKindOfChangeOnceSortedByPath) {
  // The order is by bytes, which puts the name starting with 0xC3 after every ASCII one. The fifo
  // has no entry at all, whereas the symlink is listed with no lines counted.
  const std::vector<FileChange> expected = {
      {.path = "a.txt", .status = "modified", .insertions = 1, .deletions = 1},
      {.path = "added.txt", .status = "added", .insertions = 2, .deletions = 0},
      {.path = "bad.txt", .status = "untracked", .insertions = 0, .deletions = 0},
      {.path = "bin.dat", .status = "modified", .insertions = 0, .deletions = 0},
      {.path = "dir/nested.txt", .status = "untracked", .insertions = 1, .deletions = 0},
      {.path = "empty.txt", .status = "untracked", .insertions = 0, .deletions = 0},
      {.path = "gone.txt", .status = "deleted", .insertions = 0, .deletions = 2},
      {.path = "link-to-zero", .status = "untracked", .insertions = 0, .deletions = 0},
      {.path = "new.txt", .status = "renamed", .insertions = 1, .deletions = 0},
      {.path = "u3.txt", .status = "untracked", .insertions = 3, .deletions = 0},
      {.path = "u3n.txt", .status = "untracked", .insertions = 3, .deletions = 0},
      {.path = "\xc3\xa4 b.txt", .status = "untracked", .insertions = 1, .deletions = 0},
  };
  EXPECT_EQ(git::changes(m_repo, "HEAD"), expected);
  // Stable from call to call, so the watcher can compare.
  EXPECT_EQ(git::changes(m_repo, "HEAD"), git::changes(m_repo, "HEAD"));
}

// The 3 deletions are one line of a.txt and both lines of gone.txt; the rename adds none, which
// holds only while old.txt and new.txt are seen as a pair.
TEST_F(ChangesTest, DiffStatTotals) {
  // 12 short-status entries (the untracked folder is one); lines against HEAD 4 + 1 and
  // untracked lines 1 + 1 + 3 + 3.
  EXPECT_EQ(git::diff_stat(m_repo), (DiffStat{.files = 12, .insertions = 12, .deletions = 3}));
}

// A base that looks like an option must not reach git as one: --output would make git diff write
// to the named file. The call still succeeds, but lists nothing compared with a revision, only
// untracked files.
TEST_F(ChangesTest, OptionLikeBaseListsOnlyUntracked) {
  const fs::path target = m_root / "pwned";
  auto listed = git::changes(m_repo, "--output=" + target.string());
  EXPECT_FALSE(fs::exists(target));
  ASSERT_TRUE(listed) << listed.error();
  for (const FileChange& change : *listed) EXPECT_EQ(change.status, "untracked") << change.path;
}

// Covers the forms a single file's diff can take, then the refusals. A name that matches no file
// gives an empty diff and not an error, while a path that leaves the folder or a base that looks
// like an option fails.
TEST_F(ChangesTest, FileDiff) {
  auto modified = git::file_diff(m_repo, "a.txt", "HEAD");
  ASSERT_TRUE(modified) << modified.error();
  EXPECT_TRUE(modified->starts_with("diff --git a/a.txt b/a.txt\n")) << *modified;
  EXPECT_NE(modified->find("\n-two\n+2\n"), std::string::npos);

  // Untracked, and tracked without changes, both show as wholly added.
  for (const char* path : {"u3n.txt", "README"}) {
    auto added = git::file_diff(m_repo, path, "HEAD");
    ASSERT_TRUE(added) << added.error();
    EXPECT_NE(added->find("--- /dev/null\n+++ b/" + std::string(path)), std::string::npos)
        << *added;
  }
  EXPECT_EQ(git::file_diff(m_repo, "nowhere.txt", "HEAD"), "");

  // The target really exists outside the repository, so the refusal cannot be mistaken for a
  // missing file. The linked folder reaches it without any ".." in the path.
  write(m_root / "outside/secret.txt", "secret\n");
  fs::create_directory_symlink(m_root / "outside", m_repo / "linked");
  for (const char* path : {"../outside/secret.txt", "linked/secret.txt", "/etc/hostname"}) {
    EXPECT_EQ(git::file_diff(m_repo, path, "HEAD"), support::fail("path escapes the workspace"))
        << path;
  }
  // Unlike changes(), which still lists untracked files for such a base, file_diff() reports it as
  // an invalid revision.
  EXPECT_EQ(git::file_diff(m_repo, "a.txt", "--no-index"),
            support::fail("invalid revision: --no-index"));
}

TEST_F(ChangesTest, FileDiffTakesThePathAsTheNameOfOneFile) {
  // "a*" and ":(glob)**" would match a.txt as pathspecs; as names they are no file here.
  for (const char* path : {"a*", ":(glob)**", "[a].txt"})
    EXPECT_EQ(git::file_diff(m_repo, path, "HEAD"), "") << path;
}

// The watcher's one-pass reading agrees with the three separate views on every kind of state.
class WorkspaceStateTest : public GitTest {
 protected:
  // Compares both forms of the combined reading with the separate views. The folder must stay
  // untouched during the call, since each view reads it anew. The fatal assertion leaves only this
  // helper, so a calling test goes on to its next state.
  void expect_same(const fs::path& folder, const std::string& what) {
    for (bool with_changes : {false, true}) {
      const git::WorkspaceState state = git::workspace_state(folder, with_changes);
      EXPECT_EQ(state.diff_stat, git::diff_stat(folder)) << what;
      if (with_changes) {
        ASSERT_TRUE(state.changes.has_value()) << what;
        EXPECT_EQ(*state.changes, git::changes(folder, "HEAD")) << what;
      } else {
        EXPECT_FALSE(state.changes.has_value()) << what;
      }
      // Where the branch cannot be read, as outside a repository, the combined state must hold no
      // branch instead of failing as a whole.
      auto branch = git::current_branch(folder);
      EXPECT_EQ(state.branch, branch ? std::optional<std::string>(*branch) : std::nullopt) << what;
    }
  }
};

TEST_F(WorkspaceStateTest, AgreesWithTheSeparateViews) {
  const fs::path repo = make_repo("repo");
  write(repo / "many/a file with spaces.txt", "1\n2\n");
  // These 80 files are committed now so that a later step can change all of them at once.
  for (int i = 0; i < 80; ++i) write(repo / "many" / ("f" + std::to_string(i)), "x\n");
  write(repo / "keep.txt", "k\n");
  write(repo / "old.txt", "alpha\nbeta\ngamma\ndelta\n");
  sh(repo, {"add", "."});
  sh(repo, {"commit", "-q", "-m", "files"});
  expect_same(repo, "clean");

  struct Step {
    const char* what;
    std::function<void()> change;
  };
  // The steps build on each other: each runs on what the earlier ones left behind, so the later
  // states mix staged, unstaged and untracked changes. Moving a step changes what the ones after
  // it test.
  const std::vector<Step> steps = {
      {"an edit", [&] { write(repo / "README", "hello\nagain\n"); }},
      {"a staged edit",
       [&] {
         sh(repo, {"add", "README"});
       }},
      {"a file with spaces", [&] { write(repo / "many/a file with spaces.txt", "1\n"); }},
      {"a staged rename",
       [&] {
         sh(repo, {"mv", "old.txt", "new.txt"});
       }},
      {"a deletion", [&] { fs::remove(repo / "keep.txt"); }},
      {"an untracked file", [&] { write(repo / "loose.txt", "a\nb\nc"); }},
      {"an untracked folder", [&] { write(repo / "fresh/deep/x.txt", "1\n2\n"); }},
      {"more changed files than are named one by one",
       [&] {
         for (int i = 0; i < 80; ++i) write(repo / "many" / ("f" + std::to_string(i)), "y\nz\n");
       }},
      {"an ignored file",
       [&] {
         write(repo / ".gitignore", "*.log\n");
         write(repo / "debug.log", "noise\n");
       }},
      {"a detached head",
       [&] {
         sh(repo, {"checkout", "-q", "--detach"});
       }},
  };
  for (const Step& step : steps) {
    step.change();
    expect_same(repo, step.what);
  }

  // With no commit there is no HEAD to compare with, yet the staged and the loose file must give
  // the same answers in both readings.
  const fs::path unborn = m_root / "unborn";
  fs::create_directories(unborn);
  sh(unborn, {"init", "-q", "-b", "main"});
  write(unborn / "staged.txt", "1\n2\n");
  sh(unborn, {"add", "staged.txt"});
  write(unborn / "loose.txt", "1\n");
  expect_same(unborn, "a repository without commits");
  fs::create_directories(m_root / "plain");
  write(m_root / "plain/file.txt", "x\n");
  expect_same(m_root / "plain", "not a repository");
  expect_same(m_root / "missing", "a folder that is gone");
}

// Counts kept from the last reading are used only while the status records and the changed files
// are what they were read from; any edit, staging, commit or removal reads them again.
TEST_F(WorkspaceStateTest, KeptCountsServeOnlyAnUnchangedState) {
  const fs::path repo = make_repo("repo");
  write(repo / "a.txt", "1\n2\n");
  write(repo / "b.txt", "x\n");
  sh(repo, {"add", "."});
  sh(repo, {"commit", "-q", "-m", "files"});
  write(repo / "a.txt", "1\n2\n3\n");

  for (bool with_changes : {false, true}) {
    // A settling time of zero lets files written a moment ago count as settled; with the default,
    // this test would have to wait before any counts were kept.
    git::TrackedCounts kept{.settled = std::chrono::milliseconds(0)};
    const git::WorkspaceState first = git::workspace_state(repo, with_changes, &kept);
    EXPECT_EQ(first.diff_stat, git::diff_stat(repo));
    ASSERT_FALSE(kept.key.empty()) << "counts of settled files are kept";

    // Nothing changed: the kept output is what is read (shown by planting a different one).
    using namespace std::string_literals;
    // Imitates git's NUL-separated output: a raw record for the change list, if asked for, then
    // the added and deleted counts. The s suffix matters, because a plain literal would end at its
    // first NUL. The real count for a.txt is 1 insertion, so an answer of 7 can only come from the
    // kept output.
    const std::string planted =
        (with_changes ? ":100644 100644 0 0 M\0a.txt\0"s : ""s) + "7\t0\ta.txt\0"s;
    kept.output = planted;
    EXPECT_EQ(git::workspace_state(repo, with_changes, &kept).diff_stat.insertions, 7u);

    struct Step {
      const char* what;
      std::function<void()> change;
    };
    // Each step has to make the kept counts stale in its own way. Staging, for instance, leaves
    // the file's bytes alone and changes only its status record.
    const std::vector<Step> steps = {
        {"an edit", [&] { write(repo / "a.txt", "1\n"); }},
        {"staging it",
         [&] {
           sh(repo, {"add", "a.txt"});
         }},
        {"another file edited", [&] { write(repo / "b.txt", "y\nz\n"); }},
        {"that edit undone",
         [&] {
           sh(repo, {"checkout", "--", "b.txt"});
         }},
        {"both edited",
         [&] {
           write(repo / "a.txt", "1\n0\n");
           write(repo / "b.txt", "y\nz\n");
         }},
        {"a file removed", [&] { fs::remove(repo / "b.txt"); }},
        {"a commit",
         [&] {
           sh(repo, {"commit", "-q", "-am", "more"});
         }},
        {"an edit after it", [&] { write(repo / "a.txt", "9\n8\n7\n6\n"); }},
    };
    for (const Step& step : steps) {
      step.change();
      // The call before has stored fresh output under a new key, so the false counts are planted
      // again; otherwise a wrongly reused result could pass unnoticed.
      kept.output = planted;
      const git::WorkspaceState state = git::workspace_state(repo, with_changes, &kept);
      // diff_stat() is given no kept counts, which makes it an independent reference.
      EXPECT_EQ(state.diff_stat, git::diff_stat(repo)) << step.what;
      if (with_changes) EXPECT_EQ(*state.changes, git::changes(repo, "HEAD")) << step.what;
    }
    // Drops the commit made by the steps and restores the starting edit, so that the second pass
    // begins from the same state as the first.
    sh(repo, {"reset", "-q", "--hard", "HEAD~1"});
    write(repo / "a.txt", "1\n2\n3\n");
  }

  // A file changed within the settling time leaves nothing kept.
  git::TrackedCounts fresh;
  // Here the default settling time applies, and the file was written just before the reading. An
  // empty key means that the next call has nothing to reuse.
  write(repo / "a.txt", "fresh\n");
  (void)git::workspace_state(repo, false, &fresh);
  EXPECT_TRUE(fresh.key.empty());
}

// Pins the key order as well as the values, and shows that a count left unset is written as 0 and
// not omitted.
TEST_F(ChangesTest, ChangeJson) {
  support::Json change = FileChange{.path = "a", .status = "added", .insertions = 2};
  support::Json stat = DiffStat{.files = 1, .insertions = 2, .deletions = 3};
  EXPECT_EQ(change.dump(), R"({"path":"a","status":"added","insertions":2,"deletions":0})");
  EXPECT_EQ(stat.dump(), R"({"files":1,"insertions":2,"deletions":3})");
}

using ChangeViewsTest = GitTest;

// A plain folder is a normal case for the views, so they answer with empty values and no error.
TEST_F(ChangeViewsTest, OutsideARepositoryEverythingIsEmpty) {
  fs::create_directories(m_root / "plain");
  write(m_root / "plain/file.txt", "x\n");
  EXPECT_EQ(git::changes(m_root / "plain", "HEAD"), std::vector<FileChange>{});
  EXPECT_EQ(git::diff_stat(m_root / "plain"), DiffStat{});
  EXPECT_EQ(git::list_files(m_root / "plain"), std::vector<std::string>{});
}

// A workspace whose folder was deleted under it: every view is empty, none fails; a path that
// leaves the folder is still refused.
TEST_F(ChangeViewsTest, AMissingFolderGivesEmptyViews) {
  const fs::path gone = m_root / "gone";
  EXPECT_EQ(git::changes(gone, "HEAD"), std::vector<FileChange>{});
  EXPECT_EQ(git::diff_stat(gone), DiffStat{});
  EXPECT_EQ(git::list_files(gone), std::vector<std::string>{});
  struct Case {
    std::string path;
    support::Result<std::string> want;
  };
  // With no folder there is no file to look up, so the first two paths give an empty diff. The
  // last two must fail all the same.
  const std::vector<Case> cases = {
      {"a.txt", std::string()},
      {"dir/b.txt", std::string()},
      {"../outside.txt", support::fail("path escapes the workspace")},
      {"/etc/hostname", support::fail("path escapes the workspace")},
  };
  for (const Case& c : cases) EXPECT_EQ(git::file_diff(gone, c.path, "HEAD"), c.want) << c.path;
}

// Both files are counted, but only the 2 lines of loose.txt: without HEAD the 4 staged lines have
// nothing to be compared with and add no insertions.
TEST_F(ChangeViewsTest, DiffStatWithoutCommits) {
  const fs::path repo = m_root / "unborn";
  fs::create_directories(repo);
  sh(repo, {"init", "-q"});
  write(repo / "loose.txt", "1\n2\n");
  write(repo / "staged.txt", "1\n2\n3\n4\n");
  sh(repo, {"add", "staged.txt"});
  EXPECT_EQ(git::diff_stat(repo), (DiffStat{.files = 2, .insertions = 2, .deletions = 0}));
}

// The leading space must survive the parsing of git's output. The result is in byte order: space,
// dot, capital, small letter.
TEST_F(ChangeViewsTest, ListFilesTrackedAndUntrackedNotIgnored) {
  const fs::path repo = make_repo("repo");
  write(repo / ".gitignore", "*.log\n");
  write(repo / " leading space.txt", "x\n");
  write(repo / "debug.log", "ignored\n");
  write(repo / "src/main.c", "int main;\n");
  sh(repo, {"add", "src/main.c"});
  EXPECT_EQ(git::list_files(repo),
            (std::vector<std::string>{" leading space.txt", ".gitignore", "README", "src/main.c"}));
}

}  // namespace
}  // namespace git_test
