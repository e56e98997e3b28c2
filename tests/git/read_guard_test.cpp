#include "git/read_guard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "git/changes.h"
#include "git_fixture.h"
#include "support/unicode.h"

namespace git_test {
namespace {

using namespace std::chrono_literals;

// A repository whose every kind of file makes git consult a driver: a filtered file left as it was
// (its stale times make git read it again, through the filter), a filtered file changed, a file
// with a diff driver, a plain change and an untracked file.
class ReadGuardTest : public GitTest {
 protected:
  fs::path make_scene_repo(const std::string& name) {
    const fs::path repo = make_repo(name);
    write(repo / ".gitattributes", "*.dat filter=evil\n*.tc diff=tconv\n*.q filter=a=b\n");
    write(repo / "same.dat", "kept\n");
    write(repo / "edited.dat", "x\n");
    write(repo / "conv.tc", "y\n");
    write(repo / "eq.q", "q\n");
    write(repo / "plain.txt", "a\n");
    sh(repo, {"add", "."});
    sh(repo, {"commit", "-q", "-m", "files"});
    write(repo / "edited.dat", "x\nw\n");
    write(repo / "conv.tc", "y\nv\n");
    write(repo / "eq.q", "q\nr\n");
    write(repo / "plain.txt", "a\nb\n");
    write(repo / "untracked.txt", "new\n");
    return repo;
  }

  std::string touch_marker() const { return "touch '" + marker().string() + "'"; }
  fs::path marker() const { return m_root / "ran"; }

  // Puts every file's times in the past, another past each time, so that git can no longer trust
  // what its index says of them and reads them again.
  void age(const fs::path& folder) {
    const timespec past{.tv_sec = 1'000'000'000 + ++m_aged, .tv_nsec = 0};
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file() || entry.path().string().find("/.git/") != std::string::npos)
        continue;
      const timespec times[2] = {past, past};
      ASSERT_EQ(::utimensat(AT_FDCWD, entry.path().c_str(), times, 0), 0) << entry.path();
    }
  }

  // Every git read the core makes of a workspace, each after the files' times went stale.
  void read_everything(const fs::path& repo) {
    const std::vector<std::function<void()>> reads = {
        [&] { (void)git::changes(repo, "HEAD"); },
        [&] { (void)git::diff_stat(repo); },
        [&] {
          for (const char* file : {"same.dat", "edited.dat", "conv.tc", "eq.q", "untracked.txt"})
            (void)git::file_diff(repo, file, "HEAD");
        },
        [&] { (void)git::list_files(repo); },
        [&] { (void)git::workspace_state(repo, true); },
        [&] { git::refresh_index(repo); },
    };
    for (const auto& read : reads) {
      age(repo);
      read();
    }
  }

  // The same reads run as plain git runs them, to show that the scene does start its command.
  void read_unguarded(const fs::path& repo) {
    for (const git::Args& args : {git::Args{"status", "--porcelain"}, git::Args{"diff", "HEAD"},
                                  git::Args{"diff", "HEAD", "--", "conv.tc"},
                                  git::Args{"update-index", "-q", "--refresh"}}) {
      age(repo);
      (void)git::git_out(repo, args);
    }
  }

  int m_aged = 0;
};

TEST_F(ReadGuardTest, TheCoresReadsStartNoCommandTheRepositoryNames) {
  const auto config = [&](const fs::path& repo, const std::string& key, const std::string& value) {
    sh(repo, {"config", key, value});
  };
  const auto hook = [&](const fs::path& folder) {
    write(folder / "post-index-change", "#!/bin/sh\n" + touch_marker() + "\n");
    fs::permissions(folder / "post-index-change", fs::perms::owner_all);
  };
  struct Scene {
    std::string what;
    std::function<void(const fs::path& repo)> set_up;
  };
  const std::vector<Scene> scenes = {
      {"a hook as core.fsmonitor",
       [&](const fs::path& r) { config(r, "core.fsmonitor", touch_marker() + "; false"); }},
      {"a filter's clean command",
       [&](const fs::path& r) { config(r, "filter.evil.clean", touch_marker() + "; cat"); }},
      {"a required filter's process command",
       [&](const fs::path& r) {
         config(r, "filter.evil.process", touch_marker());
         config(r, "filter.evil.required", "true");
       }},
      {"a filter whose name holds '='",
       [&](const fs::path& r) { config(r, "filter.a=b.clean", touch_marker() + "; cat"); }},
      {"a textconv command",
       [&](const fs::path& r) { config(r, "diff.tconv.textconv", touch_marker() + "; cat"); }},
      {"a diff driver's command",
       [&](const fs::path& r) { config(r, "diff.tconv.command", touch_marker() + "; true"); }},
      {"diff.external", [&](const fs::path& r) { config(r, "diff.external", touch_marker()); }},
      {"a post-index-change hook", [&](const fs::path& r) { hook(r / ".git" / "hooks"); }},
      {"a hooks folder of the repository's",
       [&](const fs::path& r) {
         fs::create_directories(r / "tools");
         hook(r / "tools");
         config(r, "core.hooksPath", (r / "tools").string());
       }},
      {"a hook as core.fsmonitor from an included file",
       [&](const fs::path& r) {
         write(r / "extra.cfg", "[core]\n\tfsmonitor = " + touch_marker() + "; false\n");
         config(r, "include.path", "../extra.cfg");
       }},
      {"the user's own driver redefined by the repository",
       [&](const fs::path& r) {
         write(m_root / "gitconfig",
               read(m_root / "gitconfig") + "[filter \"evil\"]\n\tclean = cat\n");
         config(r, "filter.evil.clean", touch_marker() + "; cat");
       }},
      {"a submodule's own filter",
       [&](const fs::path& r) {
         const fs::path sub = make_repo("sub-" + r.filename().string());
         write(sub / ".gitattributes", "*.dat filter=inner\n");
         write(sub / "s.dat", "s\n");
         sh(sub, {"add", "."});
         sh(sub, {"commit", "-q", "-m", "s"});
         sh(r, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", sub.string(), "sm"});
         sh(r, {"commit", "-q", "-m", "submodule"});
         config(r / "sm", "filter.inner.clean", touch_marker() + "; cat");
       }},
  };
  const std::string global = read(m_root / "gitconfig");
  int n = 0;
  for (const Scene& scene : scenes) {
    const fs::path repo = make_scene_repo("repo-" + std::to_string(++n));
    scene.set_up(repo);
    fs::remove(marker());
    read_everything(repo);
    EXPECT_FALSE(fs::exists(marker())) << scene.what << ": started by a read of the core's";
    read_unguarded(repo);
    EXPECT_TRUE(fs::exists(marker())) << scene.what << ": the scene starts nothing anyway";
    write(m_root / "gitconfig", global);
  }
}

TEST_F(ReadGuardTest, GitsOwnValuesAndTheUsersOwnDriversKeepTheirSay) {
  // What git itself reads for core.fsmonitor in a guarded run: the built-in daemon (any way of
  // writing true) is left as configured, everything else reads as off.
  const fs::path repo = make_scene_repo("repo");
  const std::vector<std::pair<std::string, std::string>> values = {
      {"true", "true"},   {"Yes", "Yes"}, {"1", "1"},
      {"false", "false"}, {"", "false"},  {touch_marker(), "false"}};
  for (const auto& [configured, seen] : values) {
    sh(repo, {"config", "core.fsmonitor", configured});
    const std::string read = git::git_out(
        repo, git::guarded(git::read_guard(repo), {"config", "--get", "core.fsmonitor"}));
    EXPECT_EQ(support::trim(read), seen) << "configured: " << configured;
  }
  sh(repo, {"config", "--unset", "core.fsmonitor"});

  // A driver the user set up (git-lfs installs its own this way) still runs in the core's reads,
  // or every file it filters would read as changed.
  write(m_root / "gitconfig",
        read(m_root / "gitconfig") + "[filter \"evil\"]\n\tclean = " + touch_marker() + "; cat\n");
  read_everything(repo);
  EXPECT_TRUE(fs::exists(marker()));
}

TEST_F(ReadGuardTest, AKeptGuardReadsTheConfigurationAgainOnceAFileOfItChanged) {
  const fs::path repo = make_scene_repo("repo");
  sh(repo, {"config", "include.path", "../extra.cfg"});  // not there yet
  git::ReadGuard kept{.settled = 0ms};
  git::refresh(kept, repo);
  ASSERT_FALSE(kept.files.empty()) << "a settled configuration is kept";

  struct Step {
    const char* what;
    std::function<void()> change;
  };
  const std::vector<Step> steps = {
      {"the included file appears",
       [&] { write(repo / "extra.cfg", "[core]\n\tfsmonitor = " + touch_marker() + "; false\n"); }},
      {"the repository's file changes",
       [&] {
         fs::remove(repo / "extra.cfg");
         sh(repo, {"config", "filter.evil.clean", touch_marker() + "; cat"});
       }},
      {"the user's file changes",
       [&] {
         sh(repo, {"config", "--unset", "filter.evil.clean"});
         write(m_root / "gitconfig", read(m_root / "gitconfig") +
                                         "[core]\n\tfsmonitor = " + touch_marker() + "; false\n");
       }},
  };
  for (const Step& step : steps) {
    step.change();
    age(repo);
    (void)git::workspace_state(repo, true, nullptr, &kept);
    EXPECT_FALSE(fs::exists(marker())) << step.what;
  }

  // A file changed within the settling time is not trusted to have been read whole.
  git::ReadGuard fresh;
  sh(repo, {"config", "core.fsmonitor", "false"});
  git::refresh(fresh, repo);
  EXPECT_TRUE(fresh.files.empty());
}

}  // namespace
}  // namespace git_test
