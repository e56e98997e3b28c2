/*
 * Gives each test a fresh temporary folder and points git at it through the process environment,
 * then offers short helpers over testkit for running git and handling files.
 */
#include "git_fixture.h"

#include <stdlib.h>

#include "testkit/git_repo.h"
#include "testkit/temp_dir.h"

namespace git_test {

void GitTest::SetUp() {
  m_root_dir = std::make_unique<testkit::TempDir>("gk-git");
  m_root = m_root_dir->path();
  const fs::path config = m_root / "gitconfig";
  write(config,
        "[user]\n\tname = Test\n\temail = test@example.com\n"
        "[init]\n\tdefaultBranch = main\n"
        "[advice]\n\tdetachedHead = false\n");
  // The variables stay set after the test; the next SetUp overwrites them with its own folder.
  setenv("HOME", m_root.c_str(), 1);
  setenv("GIT_CONFIG_GLOBAL", config.c_str(), 1);
  setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
}

void GitTest::TearDown() { m_root_dir.reset(); }

std::string GitTest::sh(const fs::path& folder, const git::Args& args) {
  return testkit::git_ok(folder, args);
}

fs::path GitTest::make_repo(const std::string& name) {
  return testkit::make_repo(m_root / name, {.file = "README"});
}

// The clone's remote is the bare origin.git, not the seed.
fs::path GitTest::make_clone() {
  const fs::path seed = make_repo("seed");
  sh(m_root, {"clone", "-q", "--bare", seed.string(), (m_root / "origin.git").string()});
  sh(m_root, {"clone", "-q", (m_root / "origin.git").string(), (m_root / "clone").string()});
  return m_root / "clone";
}

void GitTest::write(const fs::path& file, const std::string& bytes) {
  // A failed assertion here ends only this helper, not the calling test.
  ASSERT_TRUE(testkit::write_text(file, bytes)) << file;
}

std::string GitTest::read(const fs::path& file) { return testkit::read_text(file); }

}  // namespace git_test
