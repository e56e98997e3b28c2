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
#include "testkit/git_repo.h"
#include "testkit/temp_dir.h"

namespace project::testing {

namespace fs = std::filesystem;

using testkit::git_ok;
using testkit::GitEnvironment;
using testkit::make_bare;
using testkit::read_text;
using testkit::write_text;

class TempDir : public testkit::TempDir {
 public:
  TempDir() : testkit::TempDir("gk-project") {}
};

// A repository on `branch` with one commit (none when `commit` is false).
inline fs::path make_repo(const fs::path& dir, const std::string& branch = "main",
                          bool commit = true) {
  return testkit::make_repo(dir, {.branch = branch, .commit = commit});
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

}  // namespace project::testing
