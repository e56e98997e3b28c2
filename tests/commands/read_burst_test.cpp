// A burst of file-diff reads, as the diff view of a large change asks for them, through the
// dispatcher on a real repository: the other commands are not held behind it, and the
// repository's configuration is read once per state of it, not once per file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "command_fixture.h"
#include "support/unicode.h"

namespace commands::testing {
namespace {

GitEnvironment* const g_env =
    static_cast<GitEnvironment*>(::testing::AddGlobalTestEnvironment(new GitEnvironment));

using namespace std::chrono_literals;

// A configuration file changed this recently is read again on every run (the guard's settling
// time, read_guard.h); the scene waits it out before a burst.
constexpr auto kSettled = 2100ms;

struct ReadBurst : ::testing::Test {
  Harness h;
  fs::path repo = make_repo_with_origin(h.dir.path(), "repo");
  fs::path config_runs = h.dir.path() / "config-runs";
  std::optional<std::string> path_was;
  std::vector<std::string> files;

  void SetUp() override {
    for (int i = 0; i < 500; ++i) {
      files.push_back("d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".txt");
      write_text(repo / files.back(), "one\ntwo\n");
    }
    git_ok(repo, {"add", "-A"});
    git_ok(repo, {"commit", "-q", "-m", "files"});
    for (const std::string& file : files) write_text(repo / file, "one\n2\nthree\n");
    const std::string real_git = std::string(support::trim(git_ok(repo, {"--exec-path"}))) + "/git";
    // Notes every `git config` run, then runs the real git.
    write_text(h.dir.path() / "bin" / "git", "#!/bin/sh\nif [ \"$1\" = config ]; then echo >> '" +
                                                 config_runs.string() + "'; fi\nexec '" + real_git +
                                                 "' \"$@\"\n");
    fs::permissions(h.dir.path() / "bin" / "git", fs::perms::owner_all);
    if (const char* path = ::getenv("PATH")) path_was = path;
    ::setenv("PATH", ((h.dir.path() / "bin").string() + ":" + path_was.value_or("")).c_str(), 1);
  }
  void TearDown() override {
    if (path_was) ::setenv("PATH", path_was->c_str(), 1);
  }

  size_t config_run_count() {
    const std::string text = read_text(config_runs);
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }

  struct Burst {
    std::atomic<size_t> answered{0};
    std::vector<std::future<support::Result<Json>>> answers;
  };

  // Dispatches a file diff for each of the first `count` files, not waiting for any.
  void start(Burst& burst, const std::string& workspace_id, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      const std::string& file = files[i];
      auto answer = std::make_shared<std::promise<support::Result<Json>>>();
      burst.answers.push_back(answer->get_future());
      Call c{.name = "workspace_file_diff",
             .payload = Json{{"workspaceId", workspace_id}, {"file", file}},
             .reply = [answer, &burst](support::Result<Json> r) {
               ++burst.answered;
               answer->set_value(std::move(r));
             }};
      ASSERT_TRUE(h.dispatcher.dispatch(c));
    }
  }

  void expect_diffs(Burst& burst) {
    for (size_t i = 0; i < burst.answers.size(); ++i) {
      ASSERT_EQ(burst.answers[i].wait_for(120s), std::future_status::ready) << files[i];
      const auto answer = burst.answers[i].get();
      ASSERT_TRUE(answer.has_value()) << files[i] << ": " << answer.error();
      EXPECT_NE(answer->get<std::string>().find("-two\n+2\n+three\n"), std::string::npos)
          << files[i];
    }
  }
};

TEST_F(ReadBurst, AnotherCommandIsAnsweredBesideABurstOfDiffsThatReadTheConfigurationOnce) {
  const Json project = h.ok("add_project", {{"path", repo.string()}});
  const std::string ws = project["id"].get<std::string>() + "-base";
  std::this_thread::sleep_for(kSettled);

  fs::remove(config_runs);
  Burst burst;
  start(burst, ws, files.size());
  // The shell hands every command over on one thread; with the diffs handed on, it answers the
  // next one at once instead of after all 500 diffs.
  const Json projects = h.ok("list_projects");
  const size_t answered_then = burst.answered;
  EXPECT_EQ(projects.size(), 1u);
  EXPECT_LT(answered_then, files.size() / 2) << "the cheap command waited for the burst";
  expect_diffs(burst);
  EXPECT_EQ(config_run_count(), 1u) << "one state of the repository, one configuration read";

  // Another state: a changed configuration file is read again, once.
  git_ok(repo, {"config", "core.autocrlf", "false"});
  std::this_thread::sleep_for(kSettled);
  fs::remove(config_runs);
  Burst again;
  start(again, ws, 50);
  expect_diffs(again);
  EXPECT_EQ(config_run_count(), 1u);
}

}  // namespace
}  // namespace commands::testing
