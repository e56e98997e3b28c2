// Temporary folders, real git repositories and a real registry for the watcher tests, with git
// isolated from the user's own configuration.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "git/git_runner.h"

namespace watcher_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "gk-watcher-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_path = fs::canonical(pattern);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(m_path, ec);
  }
  const fs::path& path() const { return m_path; }

 private:
  fs::path m_path;
};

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
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// A repository on "main" with one commit of README.md.
inline fs::path make_repo(const fs::path& dir) {
  fs::create_directories(dir);
  git_ok(dir, {"init", "-q", "-b", "main"});
  write_text(dir / "README.md", "hello\n");
  git_ok(dir, {"add", "README.md"});
  git_ok(dir, {"commit", "-q", "-m", "initial"});
  return dir;
}

// Polls until `done` holds or `limit` passes; the final answer of `done`.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

class GitEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    m_home = std::make_unique<TempDir>();
    const fs::path config = m_home->path() / "gitconfig";
    write_text(config, "[user]\n\tname = Test\n\temail = test@example.test\n");
    ::setenv("HOME", m_home->path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (m_home->path() / ".config").c_str(), 1);
    ::setenv("GIT_CONFIG_GLOBAL", config.c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  }
  void TearDown() override { m_home.reset(); }

 private:
  std::unique_ptr<TempDir> m_home;
};

}  // namespace watcher_test
