// Temporary folders and real git repositories for the registry tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "git/git_runner.h"
#include "project/codename.h"

namespace project::testing {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "gk-project-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    if (!made) throw std::runtime_error("mkdtemp failed");
    m_path = fs::canonical(made);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(m_path, ec);
  }
  const fs::path& path() const { return m_path; }

 private:
  fs::path m_path;
};

// Runs git and fails the test (returning "") when it does not succeed.
inline std::string git_ok(const fs::path& dir, const git::Args& args) {
  auto out = git::git(dir, args);
  if (!out) {
    ADD_FAILURE() << "git " << ::testing::PrintToString(args) << " in " << dir << ": "
                  << out.error();
    return {};
  }
  return *out;
}

inline void write_text(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

inline std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// A repository on `branch` with one commit (none when `commit` is false).
inline fs::path make_repo(const fs::path& dir, const std::string& branch = "main",
                          bool commit = true) {
  fs::create_directories(dir);
  git_ok(dir, {"init", "-q", "-b", branch});
  if (commit) {
    write_text(dir / "README.md", "hello\n");
    git_ok(dir, {"add", "README.md"});
    git_ok(dir, {"commit", "-q", "-m", "initial"});
  }
  return dir;
}

// A bare repository to serve as origin.
inline fs::path make_bare(const fs::path& dir, const std::string& head = "main") {
  fs::create_directories(dir);
  git_ok(dir, {"init", "-q", "--bare", "-b", head});
  return dir;
}

// A clock that replays the given readings, then stays on the last.
inline NanoClock replay_clock(std::vector<uint64_t> readings) {
  auto state = std::make_shared<std::pair<std::vector<uint64_t>, size_t>>(std::move(readings), 0);
  return [state] {
    auto& [values, next] = *state;
    uint64_t value = values[std::min(next, values.size() - 1)];
    ++next;
    return value;
  };
}

// git identity and a private HOME so the user's own configuration never takes part.
class GitEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    m_home = std::make_unique<TempDir>();
    ::setenv("HOME", m_home->path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (m_home->path() / ".config").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_AUTHOR_NAME", "Test", 1);
    ::setenv("GIT_AUTHOR_EMAIL", "test@example.test", 1);
    ::setenv("GIT_COMMITTER_NAME", "Test", 1);
    ::setenv("GIT_COMMITTER_EMAIL", "test@example.test", 1);
  }
  void TearDown() override { m_home.reset(); }

 private:
  std::unique_ptr<TempDir> m_home;
};

}  // namespace project::testing
