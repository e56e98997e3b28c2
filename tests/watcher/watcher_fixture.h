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
#include "testkit/eventually.h"
#include "testkit/git_repo.h"
#include "testkit/temp_dir.h"

namespace watcher_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testkit::git_ok;
using testkit::GitEnvironment;
using testkit::write_text;

class TempDir : public testkit::TempDir {
 public:
  TempDir() : testkit::TempDir("gk-watcher") {}
};

// A repository on "main" with one commit of README.md.
inline fs::path make_repo(const fs::path& dir) { return testkit::make_repo(dir); }

// Polls until `done` holds or `limit` passes; the final answer of `done`.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  return testkit::eventually(done, limit, 10ms);
}

}  // namespace watcher_test
