#include "git_fixture.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>

namespace git_test {

void GitTest::SetUp() {
  std::string pattern = (fs::temp_directory_path() / "gk-git-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  m_root = fs::canonical(pattern);
  const fs::path config = m_root / "gitconfig";
  write(config,
        "[user]\n\tname = Test\n\temail = test@example.com\n"
        "[init]\n\tdefaultBranch = main\n"
        "[advice]\n\tdetachedHead = false\n");
  setenv("HOME", m_root.c_str(), 1);
  setenv("GIT_CONFIG_GLOBAL", config.c_str(), 1);
  setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
}

void GitTest::TearDown() {
  std::error_code ec;
  fs::remove_all(m_root, ec);
}

std::string GitTest::sh(const fs::path& folder, const git::Args& args) {
  auto out = git::git(folder, args);
  if (!out) {
    ADD_FAILURE() << "git " << ::testing::PrintToString(args) << ": " << out.error();
    return {};
  }
  return *out;
}

fs::path GitTest::make_repo(const std::string& name) {
  const fs::path repo = m_root / name;
  fs::create_directories(repo);
  sh(repo, {"init", "-q", "-b", "main"});
  write(repo / "README", "hello\n");
  sh(repo, {"add", "README"});
  sh(repo, {"commit", "-q", "-m", "initial"});
  return repo;
}

fs::path GitTest::make_clone() {
  const fs::path seed = make_repo("seed");
  sh(m_root, {"clone", "-q", "--bare", seed.string(), (m_root / "origin.git").string()});
  sh(m_root, {"clone", "-q", (m_root / "origin.git").string(), (m_root / "clone").string()});
  return m_root / "clone";
}

void GitTest::write(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << file;
}

std::string GitTest::read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

}  // namespace git_test
