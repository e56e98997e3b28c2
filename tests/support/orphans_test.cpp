#include "support/orphans.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "testkit/eventually.h"
#include "testkit/processes.h"

namespace support {
namespace {

using namespace std::chrono_literals;

// Each test makes its process the subreaper the core is (ctest runs every test in a process of
// its own).
class Orphans : public ::testing::Test {
 protected:
  void SetUp() override { adopt_orphans(); }

  // Lets a few sweeps pass.
  static void sweeps_pass() {
    detail::keeper_ended();
    std::this_thread::sleep_for(150ms);
  }
};

bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

TEST_F(Orphans, WhatAKilledKeeperKeptIsEndedWithAllBelowIt) {
  // Below the keeper: a shell that starts a sleep in a session of its own, which starts another
  // with an emptied environment, as an agent's tool shell and that tool's child.
  SpawnOptions options{
      .program = "sh",
      .args = {"-c",
               "setsid sh -c 'env -i /bin/sleep 30101 & exec /bin/sleep 30102' "
               "</dev/null >/dev/null 2>&1 & echo started; wait"},
      .end_descendants = true,
  };
  auto keeper = Child::spawn(options);
  ASSERT_TRUE(keeper) << keeper.error();
  ASSERT_EQ((*keeper)->out().read_line().value().value_or(""), "started");
  const auto both_run = [] {
    return !testkit::processes_running("/bin/sleep 30101").empty() &&
           !testkit::processes_running("/bin/sleep 30102").empty();
  };
  ASSERT_TRUE(testkit::eventually(both_run, 20s, 10ms));

  ::kill((*keeper)->pid(), SIGKILL);  // the keeper itself, which cannot end them now
  (void)(*keeper)->wait();
  EXPECT_TRUE(testkit::eventually(
      [] {
        return testkit::processes_running("/bin/sleep 30101").empty() &&
               testkit::processes_running("/bin/sleep 30102").empty();
      },
      20s, 10ms));
  for (const char* left : {"/bin/sleep 30101", "/bin/sleep 30102"})
    for (pid_t pid : testkit::processes_running(left)) ::kill(pid, SIGKILL);
}

// What the opener starts forks into the background and comes to the core: it runs on, and once
// it ends it is reaped rather than left as a zombie.
TEST_F(Orphans, AnOrphanLetGoRunsOnAndLeavesNoZombie) {
  struct Case {
    const char* what;
    std::vector<EnvChange> env;
  };
  const std::vector<Case> cases = {
      {"unmarked", {}},
      {"marked by another core", {{.name = "GROVEKEEP_KEPT_BY", .value = "1:1"}}},
  };
  for (const Case& c : cases) {
    const RunResult started = run({.program = "sh",
                                   .args = {"-c",
                                            "setsid /bin/sleep 3 </dev/null >/dev/null 2>&1 "
                                            "& echo $!"},
                                   .env = c.env});
    ASSERT_TRUE(started.ok()) << started.describe();
    const pid_t orphan = std::stoi(started.out);
    ASSERT_TRUE(testkit::eventually(
        [&] {
          auto stat = testkit::process_stat(orphan);
          return stat && stat->parent == ::getpid();
        },
        5s, 5ms))
        << c.what << ": not adopted";
    sweeps_pass();
    ASSERT_FALSE(gone(orphan)) << c.what << ": ended by a sweep";
    EXPECT_TRUE(testkit::eventually([&] { return gone(orphan); }, 30s, 10ms))
        << c.what << ": left as a zombie";
  }
}

// A child the core started is its owner's to reap: no sweep takes its status, also while many
// start and end at once.
TEST_F(Orphans, TheCoresOwnChildrenAreLeftToTheirOwners) {
  auto child = Child::spawn({.program = "sh", .args = {"-c", "exit 7"}});
  ASSERT_TRUE(child) << child.error();
  sweeps_pass();
  auto status = (*child)->wait();
  ASSERT_TRUE(status) << status.error();
  ASSERT_TRUE(std::holds_alternative<Exited>(*status));
  EXPECT_EQ(std::get<Exited>(*status).code, 7);

  std::atomic<bool> done{false};
  std::thread hurry([&] {
    while (!done) {
      detail::keeper_ended();
      std::this_thread::sleep_for(2ms);
    }
  });
  std::atomic<int> wrong{0};
  std::vector<std::thread> starters;
  for (int t = 0; t < 4; ++t) {
    starters.emplace_back([&] {
      for (int i = 0; i < 60; ++i) {
        const RunResult result = run({.program = "sh", .args = {"-c", "exit 3"}});
        if (result.exit_code() != 3) ++wrong;
      }
    });
  }
  for (auto& starter : starters) starter.join();
  done = true;
  hurry.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace support
