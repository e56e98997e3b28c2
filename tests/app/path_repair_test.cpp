/*
 * Checks how a PATH is rebuilt from an inherited value, a login shell's output and a home folder,
 * and how that shell is picked and asked. The combining is a plain table of inputs and expected
 * strings. The asking runs against real processes: the fixture writes small scripts into a
 * temporary folder and passes them as the shell, so exit status and time limit are real ones.
 */
#include "app/path_repair.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace {

TEST(PathRepair, CombinesAndCleansSources) {
  struct Case {
    const char* name;
    path::PathSources in;
    std::string want;
  };
  // Sources are joined in the order current, shell output, home folders, fixed folders, and a
  // repeated entry keeps its first place. In the worked example /usr/bin is given twice but stands
  // once, and /usr/local/bin, already named by the shell, is not added again at the end.
  const std::vector<Case> cases = {
      {"worked example",
       {.current = "/usr/bin:/bin",
        .shell_output = "/usr/local/bin:/usr/bin:/opt/tools",
        .home = "/Users/u"},
       "/usr/bin:/bin:/usr/local/bin:/opt/tools:/Users/u/.opencode/bin:/Users/u/.local/bin:"
       "/Users/u/.bun/bin:/opt/homebrew/bin"},
      {"empty pieces dropped",
       {.current = "/bin::/usr/bin:", .shell_output = std::nullopt, .home = std::nullopt},
       "/bin:/usr/bin:/opt/homebrew/bin:/usr/local/bin"},
      {"shell output trimmed",
       {.current = std::nullopt, .shell_output = "  /opt/a:/opt/b\n", .home = std::nullopt},
       "/opt/a:/opt/b:/opt/homebrew/bin:/usr/local/bin"},
      {"blank shell output adds nothing",
       {.current = "/bin", .shell_output = " \n\t", .home = std::nullopt},
       "/bin:/opt/homebrew/bin:/usr/local/bin"},
      {"relative and empty homes stay relative",
       {.current = std::nullopt, .shell_output = std::nullopt, .home = ""},
       ".opencode/bin:.local/bin:.bun/bin:/opt/homebrew/bin:/usr/local/bin"},
      {"trailing slash is a different entry",
       {.current = "/opt/x:/opt/x/", .shell_output = std::nullopt, .home = "h"},
       "/opt/x:/opt/x/:h/.opencode/bin:h/.local/bin:h/.bun/bin:/opt/homebrew/bin:/usr/local/bin"},
  };
  for (const auto& c : cases) EXPECT_EQ(path::repaired_path(c.in), c.want) << c.name;
}

class LoginShell : public testing::Test {
 protected:
  void SetUp() override {
    m_dir = std::filesystem::temp_directory_path() / ("gk-shell-" + std::to_string(::getpid()));
    std::filesystem::create_directories(m_dir);
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  std::string script(const std::string& name, const std::string& body) {
    const auto p = m_dir / name;
    // The unnamed stream closes at the end of this statement, so the script is whole on disk
    // before it is run.
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    ::chmod(p.c_str(), 0755);
    return p.string();
  }

  std::filesystem::path m_dir;
};

TEST_F(LoginShell, UsesOutputOnlyOfASuccessfulShell) {
  // The shell receives exactly "-ilc" and the printf command.
  EXPECT_EQ(path::ask_login_shell(script("echoargs", R"(printf '%s|%s' "$1" "$2")")),
            "-ilc|printf '%s' \"$PATH\"");
  // The path is printed before the failure, so the exit status alone decides that it is dropped.
  EXPECT_EQ(path::ask_login_shell(script("fails", "printf /opt/x; exit 1")), std::nullopt);
  EXPECT_EQ(path::ask_login_shell((m_dir / "absent").string()), std::nullopt);
  // A shell that never finishes is cut off and counts as failed.
  EXPECT_EQ(path::ask_login_shell(script("hangs", "printf /opt/x; sleep 30"),
                                  std::chrono::milliseconds(300)),
            std::nullopt);
}

TEST_F(LoginShell, ShellComesFromEnvironmentFirst) {
  ::setenv("SHELL", "/bin/dash-like", 1);
  EXPECT_EQ(path::login_shell(), "/bin/dash-like");
  ::unsetenv("SHELL");
  EXPECT_FALSE(path::login_shell().empty());
}

}  // namespace
