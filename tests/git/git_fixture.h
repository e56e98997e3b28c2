// Temporary repositories on the real git, isolated from the user's own configuration: each test
// gets a fresh folder that is also HOME, with a global config of its own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "git/git_runner.h"
#include "testkit/temp_dir.h"

namespace git_test {

namespace fs = std::filesystem;

class GitTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs git for setting a scene up; a failure fails the test.
  std::string sh(const fs::path& folder, const git::Args& args);

  // A repository on "main" with one commit of README ("hello\n").
  fs::path make_repo(const std::string& name);
  // A bare repository "origin.git" and a clone of it, "clone", with main pushed.
  fs::path make_clone();

  void write(const fs::path& file, const std::string& bytes);
  std::string read(const fs::path& file);

  std::unique_ptr<testkit::TempDir> m_root_dir;
  fs::path m_root;
};

}  // namespace git_test
