// Real git repositories for setting scenes up, with git kept away from the user's own settings.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/process/process.h"
#include "testkit/temp_dir.h"

namespace testkit {

// Runs git in `dir` with `env` applied on top of this process's environment; stdout on success,
// otherwise a test failure and "". Runs as the core's own runner does (C locale, no prompts, no
// optional locks), so a scene set up here never wakes a watcher with a lock file.
std::string git_ok(const std::filesystem::path& dir, const std::vector<std::string>& args,
                   std::vector<support::EnvChange> env = {});

// For tests that leave HOME alone: no global and no system configuration for that one run.
std::vector<support::EnvChange> without_user_git_config();

// HOME and XDG_CONFIG_HOME at `home` and no system configuration, so the user's own git settings
// never take part; commits are made by "Test <test@example.test>".
void isolate_git(const std::filesystem::path& home);

// isolate_git() on a private HOME for a whole test program.
class GitEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override { m_home.reset(); }
  std::filesystem::path home() const { return m_home->path(); }

 private:
  std::unique_ptr<TempDir> m_home;
};

struct RepoOptions {
  std::string branch = "main";
  std::string file = "README.md";  // the first commit's one file, "hello\n"
  bool commit = true;              // false: an empty repository
};

// A repository at `dir` on `branch` with one commit "initial" of `file`.
std::filesystem::path make_repo(const std::filesystem::path& dir, const RepoOptions& options = {});

// A bare repository at `dir` to serve as origin.
std::filesystem::path make_bare(const std::filesystem::path& dir, const std::string& head = "main");

// The repository `parent/name` on main with one commit, pushed to a bare origin beside it
// (`parent/name-origin.git`).
std::filesystem::path make_repo_with_origin(const std::filesystem::path& parent,
                                            const std::string& name);

}  // namespace testkit
