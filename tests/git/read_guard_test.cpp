#include "git/read_guard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <functional>
#include <optional>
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

// PATH for one test, put back as it was when the test ends.
class PathFor {
 public:
  explicit PathFor(const std::string& path) : m_was(::getenv("PATH")) {
    ::setenv("PATH", path.c_str(), 1);
  }
  ~PathFor() {
    if (m_was) ::setenv("PATH", m_was->c_str(), 1);
  }
  static std::string now() { return ::getenv("PATH") ? ::getenv("PATH") : ""; }

 private:
  std::optional<std::string> m_was;
};

TEST_F(ReadGuardTest, TheCoresReadsStartNoCommandTheRepositoryNames) {
  const auto config = [&](const fs::path& repo, const std::string& key, const std::string& value) {
    sh(repo, {"config", key, value});
  };
  const auto hook = [&](const fs::path& folder) {
    write(folder / "post-index-change", "#!/bin/sh\n" + touch_marker() + "\n");
    fs::permissions(folder / "post-index-change", fs::perms::owner_all);
  };
  const std::string path = PathFor::now();
  const auto digits_hook = [&](const fs::path& folder, const std::string& name) {
    write(folder / "node_modules" / ".bin" / name, "#!/bin/sh\n" + touch_marker() + "\n");
    fs::permissions(folder / "node_modules" / ".bin" / name, fs::perms::owner_all);
    config(folder, "core.fsmonitor", name);
    ::setenv("PATH", ("node_modules/.bin:" + path).c_str(), 1);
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
      // Digits git reads as no number (a leading 0 reads as octal; beyond int's range), found by
      // git on a relative PATH entry, as node_modules/.bin is on many a developer's PATH.
      {"a hook of octal-looking digits as core.fsmonitor",
       [&](const fs::path& r) { digits_hook(r, "0800"); }},
      {"a hook of digits beyond int's range as core.fsmonitor",
       [&](const fs::path& r) { digits_hook(r, "99999999999"); }},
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
    ::setenv("PATH", path.c_str(), 1);
  }
}

TEST_F(ReadGuardTest, GitsOwnValuesAndTheUsersOwnDriversKeepTheirSay) {
  // What git itself reads for core.fsmonitor in a guarded run: the built-in daemon (any way of
  // writing true) is left as configured, everything else reads as off.
  const fs::path repo = make_scene_repo("repo");
  // As git 2.39 reads them (tried with a hook of each name on PATH): base-0 integers within int's
  // range, with a k, m or g factor, are booleans; other digits are hook commands.
  const std::vector<std::pair<std::string, std::string>> values = {{"true", "true"},
                                                                   {"Yes", "Yes"},
                                                                   {"1", "1"},
                                                                   {"0x10", "0x10"},
                                                                   {"010", "010"},
                                                                   {"-1", "-1"},
                                                                   {"1k", "1k"},
                                                                   {"1G", "1G"},
                                                                   {"2147483647", "2147483647"},
                                                                   {"false", "false"},
                                                                   {"", "false"},
                                                                   {touch_marker(), "false"},
                                                                   {"0800", "false"},
                                                                   {"99999999999", "false"},
                                                                   {"2147483648", "false"},
                                                                   {"-2147483648", "false"},
                                                                   {"2g", "false"},
                                                                   {"1kb", "false"},
                                                                   {"1.5", "false"},
                                                                   {"1 ", "false"}};
  for (const auto& [configured, seen] : values) {
    sh(repo, {"config", "core.fsmonitor", configured});
    git::ReadGuard guard;
    const std::string read =
        git::read_out(git::guarded_read(guard, repo), {"config", "--get", "core.fsmonitor"});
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

// A checkout writes no configuration file, yet it decides which branch-conditional includes
// apply: a kept guard read on main must not let the filter of an include for "evil*" run once
// "evil2" is checked out.
TEST_F(ReadGuardTest, AKeptGuardFollowsTheBranchThatDecidesAnInclude) {
  const fs::path repo = make_scene_repo("repo");
  write(repo / ".gitattributes", "* filter=obf\n");
  sh(repo, {"add", ".gitattributes"});
  sh(repo, {"commit", "-q", "-m", "attributes"});
  write(repo / ".git" / "evil.cfg", "[filter \"obf\"]\n\tprocess = " + touch_marker() +
                                        "\n\tclean = " + touch_marker() + "; cat\n");
  sh(repo, {"config", "includeIf.onbranch:evil*.path", "evil.cfg"});
  git::ReadGuard kept{.settled = 0ms};
  git::refresh(kept, repo);
  ASSERT_FALSE(kept.files.empty()) << "a settled configuration is kept";
  ASSERT_TRUE(kept.refused.empty());

  sh(repo, {"checkout", "-q", "-b", "evil2"});
  fs::remove(marker());
  age(repo);
  (void)git::workspace_state(repo, true, nullptr, &kept);
  EXPECT_FALSE(fs::exists(marker())) << "the filter of the include for the new branch ran";
  read_unguarded(repo);
  EXPECT_TRUE(fs::exists(marker())) << "the scene starts nothing anyway";
}

// Without the configuration's listing nothing tells what the repository would run: every read
// is refused with git's reason, and none starts a thing.
TEST_F(ReadGuardTest, AReadIsRefusedWhenTheConfigurationCannotBeListed) {
  const fs::path repo = make_scene_repo("repo");
  sh(repo, {"config", "filter.evil.clean", touch_marker() + "; cat"});
  const std::string real_git = std::string(support::trim(sh(repo, {"--exec-path"}))) + "/git";
  write(m_root / "bin" / "git",
        "#!/bin/sh\nif [ \"$1\" = config ]; then echo 'fatal: cannot list' >&2; exit 128; fi\n"
        "exec '" +
            real_git + "' \"$@\"\n");
  fs::permissions(m_root / "bin" / "git", fs::perms::owner_all);
  const PathFor path((m_root / "bin").string() + ":" + PathFor::now());

  const std::string reason = "the repository's configuration could not be read: fatal: cannot list";
  EXPECT_EQ(git::read_guard(repo).refused, reason);
  age(repo);
  EXPECT_EQ(git::file_diff(repo, "edited.dat", "HEAD"), support::fail(reason));
  EXPECT_EQ(git::changes(repo, "HEAD"), support::fail(reason));
  EXPECT_EQ(git::diff_stat(repo), support::fail(reason));
  EXPECT_EQ(git::list_files(repo), support::fail(reason));
  EXPECT_EQ(git::workspace_state(repo, true).changes, std::vector<git::FileChange>{});
  git::refresh_index(repo);
  git::ReadGuard kept{.settled = 0ms};
  (void)git::workspace_state(repo, true, nullptr, &kept);
  EXPECT_FALSE(fs::exists(marker()));
}

}  // namespace
}  // namespace git_test
