#include <gtest/gtest.h>

#include "git/git_runner.h"
#include "git_fixture.h"

namespace git_test {
namespace {

using RunnerTest = GitTest;

TEST_F(RunnerTest, SuccessKeepsStdoutUntrimmed) {
  const fs::path repo = make_repo("repo");
  EXPECT_EQ(git::git(repo, {"rev-parse", "--abbrev-ref", "HEAD"}), "main\n");
}

TEST_F(RunnerTest, FailureIsTrimmedStderr) {
  fs::create_directories(m_root / "plain");
  auto result = git::git(m_root / "plain", {"status"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text,
            "fatal: not a git repository (or any of the parent directories): .git");
}

TEST_F(RunnerTest, MissingFolderIsFailureToStart) {
  auto result = git::git(m_root / "missing", {"status"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "git failed to run: No such file or directory (os error 2)");
  EXPECT_EQ(git::git_out(m_root / "missing", {"status"}), "");
}

TEST_F(RunnerTest, GitOutKeepsStdoutOfFailingRun) {
  const fs::path repo = make_repo("repo");
  write(repo / "README", "changed\n");
  // --exit-code makes a diff with changes exit 1 while still printing it.
  std::string out = git::git_out(repo, {"diff", "--exit-code", "--stat"});
  EXPECT_NE(out.find("README"), std::string::npos) << out;
  EXPECT_FALSE(git::git(repo, {"diff", "--exit-code", "--stat"}));
}

TEST_F(RunnerTest, ChildGetsCLocaleNoPromptAndEmptyStdin) {
  const fs::path repo = make_repo("repo");
  // cat returns at once only when stdin is at end of input.
  auto out = git::git(repo, {"-c", "alias.probe=!env && cat", "probe"});
  ASSERT_TRUE(out) << out.error();
  EXPECT_NE(out->find("\nLC_ALL=C\n"), std::string::npos);
  EXPECT_NE(out->find("\nGIT_TERMINAL_PROMPT=0\n"), std::string::npos);
  // ssh's host-key and passphrase questions go to askpass, never to a terminal.
  EXPECT_NE(out->find("\nSSH_ASKPASS_REQUIRE=force\n"), std::string::npos);
}

}  // namespace
}  // namespace git_test
