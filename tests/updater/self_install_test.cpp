// The swap of the executable: only a program that starts here as the offered version goes in,
// through a temporary name nothing planted can redirect, and a start removes only what ended
// installs left behind.
#include <elf.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "support/process/process.h"
#include "testkit/processes.h"
#include "testkit/without_file_override.h"
#include "updater/executable_format.h"
#include "updater_fixture.h"

namespace updater_test {
namespace {

using support::Json;

TEST_F(UpdaterTest, OnlyAProgramThatStartsHereAsTheOfferedVersionIsSwappedIn) {
  using updater::InstallStep;
  const std::vector<InstallStep> none;
  const std::vector<InstallStep> written = {InstallStep::Verified, InstallStep::Written};
  const uint16_t own_machine = kPlatform == "linux-x86_64" ? EM_X86_64 : EM_AARCH64;
  const uint16_t other_machine = own_machine == EM_X86_64 ? EM_AARCH64 : EM_X86_64;
  struct Case {
    std::string name;
    std::string package;  // signed as 0.3.0 for this platform
    std::string error;
    std::vector<InstallStep> steps;
    std::chrono::milliseconds version_time_limit = std::chrono::seconds(10);
  };
  const std::vector<Case> cases = {
      {"a shell script", "#!/bin/sh\necho Grovekeep 0.3.0\n",
       "The update is not a Linux executable", none},
      {"a build for another machine", patched(new_build, 18, other_machine),
       "The update is built for " + updater::machine_name(other_machine) + ", not for " +
           updater::machine_name(own_machine),
       none},
      {"a 32-bit build", patched(new_build, EI_CLASS, ELFCLASS32 | (ELFDATA2LSB << 8)),
       "The update is a 32-bit little-endian program; this Grovekeep runs 64-bit little-endian "
       "ones",
       none},
      {"an object file, not a program", patched(new_build, 16, ET_REL),
       "The update is an ELF file but not an executable program", none},
      {"a build that fails at start", release_build("!exit 3"),
       "The update exited with status 3 when started", written},
      {"a build of another version", release_build("Grovekeep 0.2.5"),
       "The update answers --version with \"Grovekeep 0.2.5\" instead of \"Grovekeep 0.3.0\"",
       written},
      {"a build that never answers", release_build("!hang"),
       "The update did not answer --version within 2 seconds", written, std::chrono::seconds(2)},
  };
  for (const auto& c : cases) {
    steps.clear();
    auto bounded = config();
    bounded.version_time_limit = c.version_time_limit;
    auto status = offer_and_install(c.package, signed_as(c.package, "0.3.0"), bounded);
    ASSERT_FALSE(status.has_value()) << c.name;
    EXPECT_EQ(status.error().text, c.error) << c.name;
    EXPECT_EQ(installed(), kOldBuild) << c.name;
    EXPECT_EQ(folder(), std::vector<std::string>{"grovekeep"}) << c.name;
    EXPECT_EQ(steps, c.steps) << c.name;
  }
}

TEST_F(UpdaterTest, AFolderThatCannotBeWrittenKeepsTheOldExecutableWhole) {
  fs::permissions(app_dir, fs::perms(0555));
  support::Status status;
  {
    testkit::WithoutFileOverride as_its_owner;
    status = offer_and_install(new_build, signed_as(new_build, "0.3.0"), config());
  }
  fs::permissions(app_dir, fs::perms(0755));
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().text,
            "The update could not be installed at " + executable.string() + ": Permission denied");
  EXPECT_EQ(installed(), kOldBuild);
  EXPECT_EQ(folder(), std::vector<std::string>{"grovekeep"});
  EXPECT_EQ(steps, std::vector<updater::InstallStep>{updater::InstallStep::Verified});
}

TEST_F(UpdaterTest, WhatIsPlantedAtTheTemporaryNameIsNeverWrittenThrough) {
  const fs::path temp = app_dir / (".grovekeep.update-" + std::to_string(::getpid()));
  const fs::path victim = m_dir.path() / "victim";
  struct Case {
    std::string name;
    std::function<void()> plant;
    std::string error;  // empty: the install goes through
  };
  const std::vector<Case> cases = {
      {"a file", [&] { testkit::write_text(temp, "planted"); }, ""},
      {"a link to a file elsewhere", [&] { fs::create_symlink(victim, temp); }, ""},
      {"a link to the executable", [&] { fs::create_symlink(executable, temp); }, ""},
      {"a dangling link", [&] { fs::create_symlink(m_dir.path() / "nowhere", temp); }, ""},
      {"a folder with something in it",
       [&] {
         fs::create_directory(temp);
         testkit::write_text(temp / "inside", "x");
       },
       "The update could not be installed at " + executable.string() + ": File exists"},
  };
  for (const auto& c : cases) {
    std::ofstream(executable, std::ios::binary | std::ios::trunc) << kOldBuild;
    testkit::write_text(victim, "the victim");
    c.plant();
    auto status = offer_and_install(new_build, signed_as(new_build, "0.3.0"), config());
    if (c.error.empty()) {
      ASSERT_TRUE(status.has_value()) << c.name << ": " << status.error();
      EXPECT_EQ(installed(), new_build) << c.name;
      EXPECT_FALSE(fs::is_symlink(executable)) << c.name;
      EXPECT_FALSE(fs::exists(fs::symlink_status(temp))) << c.name;
    } else {
      ASSERT_FALSE(status.has_value()) << c.name;
      EXPECT_EQ(status.error().text, c.error) << c.name;
      EXPECT_EQ(installed(), kOldBuild) << c.name;
      EXPECT_EQ(testkit::read_text(temp / "inside"), "x") << c.name;
      fs::remove_all(temp);
    }
    EXPECT_EQ(testkit::read_text(victim), "the victim") << c.name;
  }
}

TEST_F(UpdaterTest, NothingTheVersionRunStartedOutlivesIt) {
  const fs::path pids = m_dir.path() / "left-behind";
  ::setenv("GK_RELEASE_PIDS", pids.c_str(), 1);
  struct Case {
    std::string answer;
    int children;       // what the stand-in leaves behind
    std::string error;  // empty: installs
    std::chrono::milliseconds version_time_limit = std::chrono::seconds(10);
  };
  const std::vector<Case> cases = {
      {"!fork Grovekeep 0.3.0", 1, ""},
      {"!setsid Grovekeep 0.3.0", 1, ""},
      {"!fork !setsid Grovekeep 0.2.5", 2,
       "The update answers --version with \"Grovekeep 0.2.5\" instead of \"Grovekeep 0.3.0\""},
      {"!setsid !exit 3", 1, "The update exited with status 3 when started"},
      {"!fork !setsid !hang", 2, "The update did not answer --version within 1 second",
       std::chrono::seconds(1)},
  };
  for (const auto& c : cases) {
    std::ofstream(executable, std::ios::binary | std::ios::trunc) << kOldBuild;
    fs::remove(pids);
    const std::string package = release_build(c.answer);
    auto bounded = config();
    bounded.version_time_limit = c.version_time_limit;
    auto status = offer_and_install(package, signed_as(package, "0.3.0"), bounded);
    expect_installed_or_refused(status, c.error, package, c.answer);
    std::ifstream in(pids);
    int count = 0;
    for (pid_t pid; in >> pid; ++count) {
      EXPECT_NE(::kill(pid, 0), 0) << c.answer << ": process " << pid << " outlived the run";
      ::kill(pid, SIGKILL);
    }
    EXPECT_EQ(count, c.children) << c.answer << ": the stand-in left fewer children than meant";
  }
  ::unsetenv("GK_RELEASE_PIDS");
}

TEST_F(UpdaterTest, AFileSwappedInAtTheTemporaryNameIsNeverRunNorInstalled) {
  const fs::path temp = app_dir / (".grovekeep.update-" + std::to_string(::getpid()));
  // The planted program would pass the check, and notes itself when it runs.
  const fs::path ran = m_dir.path() / "planted-ran";
  ::setenv("GK_RELEASE_PIDS", ran.c_str(), 1);
  const std::string planted = release_build("!fork Grovekeep 0.3.0", "planted");
  const fs::path side = m_dir.path() / "planted";
  using updater::InstallStep;
  struct Case {
    std::string name;
    InstallStep at;
    std::string error;  // empty: the verified bytes are installed
  };
  const std::vector<Case> cases = {
      {"before the check", InstallStep::Written, ""},
      {"before the swap", InstallStep::Linked,
       "The update could not be installed at " + executable.string() +
           ": the file written for it was replaced at " + temp.string() +
           " before it was swapped in"},
  };
  for (const auto& c : cases) {
    std::ofstream(executable, std::ios::binary | std::ios::trunc) << kOldBuild;
    fs::remove(ran);
    auto with = config();
    with.observer = [&](InstallStep step) {
      if (step != c.at) return;
      ASSERT_TRUE(testkit::write_text(side, planted));
      fs::permissions(side, fs::perms(0755));
      fs::rename(side, temp);
    };
    auto status = offer_and_install(new_build, signed_as(new_build, "0.3.0"), with);
    expect_installed_or_refused(status, c.error, new_build, c.name);
    EXPECT_EQ(folder(), std::vector<std::string>{"grovekeep"}) << c.name;
    EXPECT_FALSE(fs::exists(ran)) << c.name << ": the planted program was run";
  }
  ::unsetenv("GK_RELEASE_PIDS");
}

TEST_F(UpdaterTest, AStartRemovesOnlyWhatEndedInstallsLeftBesideTheExecutable) {
  const pid_t dead = testkit::ended_process_pid();
  ASSERT_GT(dead, 0);
  auto sleeper = support::Child::spawn(support::SpawnOptions{.program = "sleep",
                                                             .args = {"600"},
                                                             .stdout_mode = support::Stdio::Null,
                                                             .stderr_mode = support::Stdio::Null});
  ASSERT_TRUE(sleeper) << sleeper.error();
  const std::string gone = std::to_string(dead);
  const std::string live = std::to_string((*sleeper)->pid());
  const std::string own = std::to_string(::getpid());
  struct Case {
    std::string name;
    bool removed;
  };
  const std::vector<Case> cases = {
      {".grovekeep.update-" + gone, true},           {".grovekeep.update-" + own, true},
      {".grovekeep.update-" + live, false},          {".grovekeep.update-0" + gone, false},
      {".grovekeep.update-" + gone + ".old", false}, {".other.update-" + gone, false},
      {"grovekeep.tmp-" + gone + "-0", false},
  };
  for (const auto& c : cases) ASSERT_TRUE(testkit::write_text(app_dir / c.name, "partial"));
  updater::remove_abandoned_update_files(executable);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(app_dir / c.name), !c.removed) << c.name;
  EXPECT_EQ(installed(), kOldBuild);
}

}  // namespace
}  // namespace updater_test
