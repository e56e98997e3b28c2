#include "support/process/orphans.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/process/process.h"
#include "testkit/eventually.h"
#include "testkit/processes.h"
#include "testkit/temp_dir.h"

extern char** environ;

namespace support {
namespace {

using namespace std::chrono_literals;

// Each test makes its process the subreaper the core is (ctest runs every test in a process of
// its own).
class Orphans : public ::testing::Test {
 protected:
  void SetUp() override { m_sweep = adopt_orphans(); }
  OrphanSweep m_sweep;  // the sweep runs while the test does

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

// A child a library starts (through its own fork, never noted as the core's) comes to the core
// without ever having been adopted: its status is the library's to collect. Neither is anything
// in the core's own process group touched, whatever its environment holds.
TEST_F(Orphans, ALibrarysChildIsLeftToTheLibrary) {
  struct Case {
    const char* what;
    bool own_group;
    bool kept_mark;
    const char* script;
    int code;
  };
  const std::vector<Case> cases = {
      {"in a group of its own, ending at once", true, false, "exit 5", 5},
      {"in a group of its own, ending later", true, false, "sleep 0.5; exit 4", 4},
      {"in the core's group with the kept mark", false, true, "sleep 0.5; exit 6", 6},
  };
  for (const Case& c : cases) {
    std::vector<std::string> env_strings;
    for (char** entry = environ; *entry != nullptr; ++entry) env_strings.emplace_back(*entry);
    if (c.kept_mark) env_strings.push_back(detail::kept_mark());
    std::vector<char*> envp;
    for (std::string& var : env_strings) envp.push_back(var.data());
    envp.push_back(nullptr);
    std::string script = c.script;
    std::string sh = "/bin/sh";
    std::string dash_c = "-c";
    char* argv[] = {sh.data(), dash_c.data(), script.data(), nullptr};
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (c.own_group) {
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
      posix_spawnattr_setpgroup(&attributes, 0);
    }
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, "/bin/sh", nullptr, &attributes, argv, envp.data()), 0) << c.what;
    posix_spawnattr_destroy(&attributes);
    for (int i = 0; i < 8; ++i) sweeps_pass();  // a second of sweeps, its end seen too
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid) << c.what << ": reaped by a sweep";
    EXPECT_TRUE(WIFEXITED(status)) << c.what << ": ended by a sweep";
    EXPECT_EQ(WEXITSTATUS(status), c.code) << c.what;
  }
}


// The window's web processes run in the core's own process group, started by a library; should
// their launcher end, they come to the core as orphans, and whatever their environment holds, they
// are not the core's to end. A sweep must leave such an orphan running.
TEST_F(Orphans, AnOrphanInTheCoresOwnGroupRunsOn) {
  const testkit::TempDir dir;
  const std::string pid_file = (dir.path() / "orphan").string();
  // The launcher, as a library starts it (in the core's group, unmarked), leaves the orphan
  // behind, the kept mark in its environment.
  std::string script = detail::kept_mark() + " /bin/sleep 30103 </dev/null >/dev/null 2>&1 & " +
                       "echo $! > '" + pid_file + "'";
  std::string sh = "/bin/sh";
  std::string dash_c = "-c";
  char* argv[] = {sh.data(), dash_c.data(), script.data(), nullptr};
  pid_t launcher = 0;
  ASSERT_EQ(::posix_spawn(&launcher, "/bin/sh", nullptr, nullptr, argv, environ), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(launcher, &status, 0), launcher);
  const std::string pid_text = testkit::read_text(pid_file);
  ASSERT_FALSE(pid_text.empty());
  const pid_t orphan = std::stoi(pid_text);
  ASSERT_TRUE(testkit::eventually(
      [&] {
        auto stat = testkit::process_stat(orphan);
        return stat && stat->parent == ::getpid();
      },
      5s, 5ms))
      << "not adopted";
  ASSERT_EQ(testkit::process_stat(orphan)->group, ::getpgrp());

  for (int i = 0; i < 8; ++i) sweeps_pass();  // a second of sweeps
  const auto stat = testkit::process_stat(orphan);
  EXPECT_TRUE(stat && stat->state != 'Z') << "ended by a sweep";
  ::kill(orphan, SIGKILL);
  (void)::waitpid(orphan, &status, 0);
}

}  // namespace
}  // namespace support
