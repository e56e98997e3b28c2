/*
 * Runs the repository operations against real repositories built under m_root: committing, listing
 * branches and remotes, managing worktrees, fetching pull requests and discarding files. Each test
 * sets its scene with the fixture's sh and write, calls the git:: function, then checks the
 * returned value or exact error text. Where an operation changes something, the test also looks at
 * the disk, the branches or git's status, so that a right answer with a wrong side effect still
 * fails. Refused calls get the same treatment in several tests, to show that they changed nothing.
 */
#include "git/repository.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "git_fixture.h"

namespace git_test {
namespace {

using RepositoryTest = GitTest;

TEST_F(RepositoryTest, CommitAll) {
  const fs::path repo = make_repo("repo");

  // Nothing was changed since make_repo, so git itself refuses. The error is the short fixed text,
  // not git's longer message about the branch and the working tree.
  auto clean = git::commit_all(repo, "nothing here");
  ASSERT_FALSE(clean);
  EXPECT_EQ(clean.error().text, "nothing to commit");

  // A made commit whose own message quotes the words is still a success.
  write(repo / "new.txt", "x\n");
  auto made = git::commit_all(repo, "docs: explain nothing to commit");
  ASSERT_TRUE(made) << made.error();
  // On success the value is git's own output, which quotes the commit message and keeps its final
  // newline. Looking for "nothing to commit" in that output would therefore take this commit for a
  // failure.
  EXPECT_NE(made->find("docs: explain nothing to commit"), std::string::npos);
  EXPECT_EQ(made->back(), '\n');
  // new.txt was never added by the test, so an empty status shows that commit_all stages untracked
  // files itself.
  EXPECT_EQ(sh(repo, {"status", "--porcelain"}), "");

  // The hook gives its reason on stderr and exits 1, which makes git abandon the commit. The exact
  // comparison below also requires the newline of echo to be trimmed.
  write(repo / ".git/hooks/pre-commit", "#!/bin/sh\necho refused by hook >&2\nexit 1\n");
  fs::permissions(repo / ".git/hooks/pre-commit", fs::perms::owner_all);
  write(repo / "new.txt", "y\n");
  auto refused = git::commit_all(repo, "change");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "refused by hook");
}

TEST_F(RepositoryTest, HasBranchSeesLocalAndOriginOnly) {
  const fs::path clone = make_clone();
  // Pushes main under a name for which the clone has no local branch. After the fetch the clone
  // knows it only as origin's tracking ref, so a true answer for remote-only has to come from
  // there.
  sh(m_root / "seed", {"push", "-q", (m_root / "origin.git").string(), "main:remote-only"});
  sh(clone, {"fetch", "-q", "origin"});
  sh(clone, {"branch", "local-only"});
  fs::create_directories(m_root / "plain");

  struct Case {
    fs::path folder;
    std::string name;
    bool expected;
  };
  // "-a" is an option of git branch, so it must count as a missing name and not be passed on as a
  // switch. A folder that is no repository gives false, not an error.
  const std::vector<Case> cases = {
      {clone, "main", true},     {clone, "local-only", true}, {clone, "remote-only", true},
      {clone, "missing", false}, {clone, "-a", false},        {m_root / "plain", "main", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(git::has_branch(c.folder, c.name), c.expected) << c.folder << " " << c.name;
  }
  EXPECT_TRUE(git::remote_branch_exists(clone, "remote-only"));
  EXPECT_FALSE(git::remote_branch_exists(clone, "local-only"));
}

TEST_F(RepositoryTest, ListBranchesPutsCurrentFirstThenByteOrder) {
  const fs::path repo = make_repo("repo");
  for (const char* name : {"alpha", "Beta", "zeta"}) sh(repo, {"branch", name});
  sh(repo, {"checkout", "-q", "zeta"});
  sh(repo, {"branch", "-D", "main"});
  // zeta leads because it is checked out, though it would sort last. Beta comes before alpha
  // because bytes are compared: 'B' is 0x42 and 'a' is 0x61.
  EXPECT_EQ(git::list_branches(repo), (std::vector<std::string>{"zeta", "Beta", "alpha"}));
}

TEST_F(RepositoryTest, ListRemotesOncePerNameInGitOrder) {
  const fs::path repo = make_repo("repo");
  sh(repo, {"remote", "add", "origin", "https://example.com/a.git"});
  sh(repo, {"remote", "add", "upstream", "git@example.com:b.git"});
  // With a push address of its own, origin has two differing addresses. The list must still hold
  // one entry for it, with the fetch address.
  sh(repo, {"remote", "set-url", "--push", "origin", "https://example.com/push.git"});
  auto remotes = git::list_remotes(repo);
  ASSERT_TRUE(remotes) << remotes.error();
  EXPECT_EQ(*remotes,
            (std::vector<git::RemoteInfo>{{.name = "origin", .url = "https://example.com/a.git"},
                                          {.name = "upstream", .url = "git@example.com:b.git"}}));
  support::Json j = remotes->front();
  EXPECT_EQ(j.dump(), R"({"name":"origin","url":"https://example.com/a.git"})");
}

TEST_F(RepositoryTest, ResolveGitDirOfRepoAndLinkedWorktree) {
  const fs::path repo = make_repo("repo");
  ASSERT_TRUE(git::add_worktree(repo, (m_root / "wt").string(), "feature", "main"));
  fs::create_directories(m_root / "plain");
  EXPECT_EQ(git::resolve_git_dir(repo), (repo / ".git").string());
  // In a linked worktree .git is a file that points into the main repository, where git keeps the
  // worktree's own HEAD and index. The answer is that folder, not the path of the file.
  EXPECT_EQ(git::resolve_git_dir(m_root / "wt"), (repo / ".git/worktrees/wt").string());
  EXPECT_EQ(git::resolve_git_dir(m_root / "plain"), std::nullopt);
}

TEST_F(RepositoryTest, AddWorktreeRefusals) {
  const fs::path repo = make_repo("repo");
  write(m_root / "taken", "file\n");
  const std::string fresh = (m_root / "fresh").string();
  struct Case {
    std::string path, branch, base, error;
  };
  // The path, the base and the new branch name are each refused in turn. An existing file is
  // enough to make a path taken, a bad base is reported with the same words as a bad branch, and
  // ".." is refused because git does not allow it in a ref name.
  const std::vector<Case> cases = {
      {(m_root / "taken").string(), "b1", "main",
       "worktree path already exists: " + (m_root / "taken").string()},
      {fresh, "b2", "--orphan", "invalid branch name: --orphan"},
      {fresh, "-b3", "main", "invalid branch name: -b3"},
      {fresh, "bad..name", "main", "invalid branch name: bad..name"},
  };
  for (const Case& c : cases) {
    auto result = git::add_worktree(repo, c.path, c.branch, c.base);
    ASSERT_FALSE(result) << c.path;
    EXPECT_EQ(result.error().text, c.error);
  }
  EXPECT_FALSE(fs::exists(fresh));
  // b2 had a valid name and only its base was bad, so it would show here if the branch were made
  // before the base was checked.
  EXPECT_EQ(git::list_branches(repo), (std::vector<std::string>{"main"}));
}

TEST_F(RepositoryTest, WorktreeLifecycle) {
  const fs::path repo = make_repo("repo");
  const std::string wt = (m_root / "worktrees" / "calm-river").string();
  ASSERT_TRUE(git::add_worktree(repo, wt, "calm-river", "main"));
  EXPECT_EQ(git::current_branch(wt), "calm-river");

  // README is tracked, so this edit makes the worktree dirty and git will not remove it without
  // force.
  write(fs::path(wt) / "README", "dirty\n");
  auto refused = git::remove_worktree(repo, wt, git::Force::No);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text.find("contains modified or untracked files"), std::string::npos)
      << refused.error();
  EXPECT_TRUE(fs::exists(wt));
  EXPECT_TRUE(git::remove_worktree(repo, wt, git::Force::Yes));
  EXPECT_FALSE(fs::exists(wt));

  // Removing the worktree leaves its branch behind, so calm-river can still be renamed and then
  // checked out again at the same path.
  ASSERT_TRUE(git::rename_branch(repo, "calm-river", "renamed"));
  auto bad = git::rename_branch(repo, "renamed", "no spaces allowed");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "invalid branch name: no spaces allowed");
  ASSERT_TRUE(git::add_worktree_existing(repo, wt, "renamed"));
  EXPECT_EQ(git::current_branch(wt), "renamed");
}

TEST_F(RepositoryTest, FetchPrIntoLocalBranch) {
  const fs::path clone = make_clone();
  const fs::path seed = m_root / "seed";
  write(seed / "pr.txt", "from the pull request\n");
  sh(seed, {"add", "pr.txt"});
  sh(seed, {"commit", "-q", "-m", "pr"});
  // Pull request heads live outside refs/heads, so an ordinary fetch does not bring them. The
  // commit is reachable in the clone only if fetch_pr asks for refs/pull/42/head itself.
  sh(seed, {"push", "-q", (m_root / "origin.git").string(), "HEAD:refs/pull/42/head"});

  ASSERT_TRUE(git::fetch_pr(clone, "origin", 42, "pr-42"));
  EXPECT_EQ(sh(clone, {"rev-parse", "pr-42"}), sh(seed, {"rev-parse", "HEAD"}));

  struct Case {
    std::string remote;
    int64_t number;
    std::string branch, error;
  };
  const std::vector<Case> cases = {
      {"origin", 0, "pr-0", "invalid pull request number: 0"},
      {"origin", -5, "pr--5", "invalid pull request number: -5"},
      {"--upload-pack=touch pwned", 1, "pr-1", "invalid remote name: --upload-pack=touch pwned"},
  };
  for (const Case& c : cases) {
    auto result = git::fetch_pr(clone, c.remote, c.number, c.branch);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, c.error);
  }
  // Git would take that remote name for an option naming a command to run. The file would appear
  // here had the command been started in the clone.
  EXPECT_FALSE(fs::exists(clone / "pwned"));
}

TEST_F(RepositoryTest, CurrentBranch) {
  const fs::path repo = make_repo("repo");
  EXPECT_EQ(git::current_branch(repo), "main");
  sh(repo, {"checkout", "-q", "--detach"});
  // A detached checkout is no error: the result is the literal word HEAD, which callers must tell
  // apart from a branch name.
  EXPECT_EQ(git::current_branch(repo), "HEAD");
  fs::create_directories(m_root / "plain");
  EXPECT_EQ(git::current_branch(m_root / "plain"),
            support::fail("fatal: not a git repository (or any of the parent directories): .git"));
}

TEST_F(RepositoryTest, DiscardFileRestoresOrDeletes) {
  const fs::path repo = make_repo("repo");
  write(repo / "README", "edited\n");
  sh(repo, {"add", "README"});
  write(repo / "README", "edited twice\n");
  write(repo / "loose.txt", "never added\n");
  write(repo / "dir/staged.txt", "added only\n");
  sh(repo, {"add", "dir/staged.txt"});

  for (const char* path : {"README", "loose.txt", "dir/staged.txt"}) {
    EXPECT_TRUE(git::discard_file(repo, path)) << path;
  }
  // README had one edit staged and another on top. Getting "hello" back shows that the file is
  // restored from HEAD, not from the index, which held "edited". The other two have no version in
  // HEAD, so discarding deletes them.
  EXPECT_EQ(read(repo / "README"), "hello\n");
  EXPECT_FALSE(fs::exists(repo / "loose.txt"));
  EXPECT_FALSE(fs::exists(repo / "dir/staged.txt"));
  EXPECT_EQ(sh(repo, {"status", "--porcelain"}), "");
}

// A rename shows under its new path; discarding it puts the old path back as HEAD holds it.
TEST_F(RepositoryTest, DiscardFileUndoesARename) {
  struct Case {
    const char* name;
    const char* left_at_old;  // an untracked file written where the old path was, or none
    const char* old_after;
  };
  for (const Case& c :
       {Case{"plain", nullptr, "hello\n"}, Case{"old path taken", "mine\n", "mine\n"}}) {
    const fs::path repo = make_repo(std::string("repo-") + c.name);
    sh(repo, {"mv", "README", "docs.md"});
    // Not in the index, so git still counts the old path as gone and the pair as a rename.
    if (c.left_at_old) write(repo / "README", c.left_at_old);
    ASSERT_EQ(sh(repo, {"diff", "--name-status", "HEAD"}), "R100\tREADME\tdocs.md\n") << c.name;

    EXPECT_TRUE(git::discard_file(repo, "docs.md")) << c.name;
    EXPECT_FALSE(fs::exists(repo / "docs.md")) << c.name;
    EXPECT_EQ(read(repo / "README"), c.old_after) << c.name;
    // In the second case the index has README as in HEAD again while the user's own "mine" stays
    // on disk, hence a modification that is not staged. In the plain case nothing differs.
    EXPECT_EQ(sh(repo, {"status", "--porcelain"}), c.left_at_old ? " M README\n" : "") << c.name;
  }
}

// discard_file deletes files only: a folder named as the file stays, empty or not.
TEST_F(RepositoryTest, DiscardFileNeverDeletesAFolder) {
  const fs::path repo = make_repo("repo");
  fs::create_directories(repo / "empty");
  write(repo / "full/kept.txt", "kept\n");
  fs::create_directories(m_root / "elsewhere");
  fs::create_directory_symlink(m_root / "elsewhere", repo / "folder-link");
  struct Case {
    const char* path;
    fs::file_type after;
  };
  const std::vector<Case> cases = {
      {"empty", fs::file_type::directory},
      {"empty/", fs::file_type::directory},
      {"full", fs::file_type::directory},
      // A link to a folder is a file of its own: discarding it unlinks it.
      {"folder-link", fs::file_type::not_found},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(git::discard_file(repo, c.path)) << c.path;
    // symlink_status looks at the entry itself, so not_found means that the link is gone, not
    // merely that its target is.
    EXPECT_EQ(fs::symlink_status(repo / c.path).type(), c.after) << c.path;
  }
  EXPECT_EQ(read(repo / "full/kept.txt"), "kept\n");
  EXPECT_TRUE(fs::is_directory(m_root / "elsewhere"));
}

TEST_F(RepositoryTest, DiscardFileStaysInsideWorkspace) {
  const fs::path repo = make_repo("repo");
  write(m_root / "outside/secret.txt", "keep me\n");
  fs::create_directory_symlink(m_root / "outside", repo / "linked");
  fs::create_symlink(m_root / "outside/secret.txt", repo / "link-to-secret");

  // The second path steps out only after its first ".." has cancelled "a", and backslashes count
  // as separators too. "linked/secret.txt" looks harmless as text: only resolving the linked
  // folder shows that it leads outside.
  for (const char* path : {"../outside/secret.txt", "a/../../outside/secret.txt",
                           "..\\outside\\secret.txt", "/etc/hostname", "linked/secret.txt"}) {
    auto result = git::discard_file(repo, path);
    ASSERT_FALSE(result) << path;
    EXPECT_EQ(result.error().text, "path escapes the workspace") << path;
  }
  // An untracked link is removed as a link; what it points at stays.
  EXPECT_TRUE(git::discard_file(repo, "link-to-secret"));
  EXPECT_FALSE(fs::is_symlink(repo / "link-to-secret"));
  EXPECT_EQ(read(m_root / "outside/secret.txt"), "keep me\n");
}

TEST_F(RepositoryTest, DiscardFileTakesThePathAsTheNameOfOneFile) {
  const fs::path repo = make_repo("repo");
  write(repo / "a.txt", "staged a\n");
  write(repo / "ab.txt", "staged ab\n");
  sh(repo, {"add", "a.txt", "ab.txt"});
  struct Case {
    const char* path;  // an untracked file of that very name is discarded
  };
  // Read as git pathspecs, these would reach other files: "a*" matches both staged files,
  // "[a]b.txt" matches ab.txt, and ":/README" means README at the top. As plain names, the last is
  // a README in a folder called ":".
  for (const Case& c : {Case{"a*"}, Case{":(glob)**"}, Case{"[a]b.txt"}, Case{":/README"}}) {
    write(repo / c.path, "untracked\n");
    EXPECT_TRUE(git::discard_file(repo, c.path)) << c.path;
    EXPECT_FALSE(fs::exists(repo / c.path)) << c.path;
    // Both additions must still be staged. A pattern match would have dropped them from the index.
    EXPECT_EQ(sh(repo, {"status", "--porcelain"}), "A  a.txt\nA  ab.txt\n") << c.path;
    EXPECT_EQ(read(repo / "README"), "hello\n") << c.path;
  }
}

TEST_F(RepositoryTest, DiscardFileLeavesTheRepositoryAlone) {
  const fs::path repo = make_repo("repo");
  fs::create_directory_symlink(repo / ".git", repo / "gitdir");
  const std::string head = read(repo / ".git/HEAD");
  // "nested/.git/HEAD" does not exist, so its .git component alone is enough for refusal.
  // "gitdir/HEAD" names no .git at all and is caught only by following the link.
  for (const char* path :
       {".git/HEAD", ".git/config", "nested/.git/HEAD", ".git", "gitdir/HEAD", "./.git/index"}) {
    auto result = git::discard_file(repo, path);
    ASSERT_FALSE(result) << path;
    EXPECT_EQ(result.error().text, "cannot discard a path inside .git") << path;
  }
  EXPECT_EQ(read(repo / ".git/HEAD"), head);
  EXPECT_TRUE(fs::exists(repo / ".git/config"));
  EXPECT_TRUE(fs::exists(repo / ".git/index"));
}

TEST_F(RepositoryTest, DiscardFileWithoutGitDeletesNothing) {
  const fs::path repo = make_repo("repo");
  write(repo / "loose.txt", "mine\n");
  const std::string path = getenv("PATH");
  setenv("PATH", (m_root / "no-tools").c_str(), 1);
  auto result = git::discard_file(repo, "loose.txt");
  // PATH goes back before the assertions, because a failing ASSERT leaves the test at once and
  // later tests in this process need to find git.
  setenv("PATH", path.c_str(), 1);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "git failed to run: No such file or directory (os error 2)");
  // Without git nothing can tell whether HEAD holds the file, so a failed start must not be taken
  // for "untracked", which would delete it.
  EXPECT_TRUE(fs::exists(repo / "loose.txt"));
}

}  // namespace
}  // namespace git_test
