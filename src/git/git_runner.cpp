#include "git/git_runner.h"

#include <string_view>
#include <variant>

#include "support/process/process.h"
#include "support/unicode.h"

namespace git {

support::Result<Completed> run_git(const std::filesystem::path& folder, const Args& args) {
  support::SpawnOptions options{
      .program = "git",
      .args = args,
      .cwd = folder,
      // No optional locks: a `git status` of ours must neither collide with the user's own git
      // commands on the index lock nor wake the watcher with the lock file it creates.
      //
      // ssh asks for host keys and passphrases on /dev/tty, not on stdin; started from a terminal,
      // our child sits in a background process group, so such a read would stop it for good.
      // Forcing the askpass route sends the question to the desktop's dialog, or fails at once.
      .env = {{.name = "LC_ALL", .value = "C"},
              {.name = "GIT_TERMINAL_PROMPT", .value = "0"},
              {.name = "GIT_OPTIONAL_LOCKS", .value = "0"},
              {.name = "SSH_ASKPASS_REQUIRE", .value = "force"},
              {.name = kEmptyEnvironmentVariable, .value = ""}},
      .stdin_mode = support::Stdio::Null,
  };
  support::RunResult result = support::run(options);
  if (const auto* failed = std::get_if<support::FailedToStart>(&result.outcome)) {
    return support::fail("git failed to run: " + failed->error);
  }
  return Completed{
      .success = result.ok(),
      .out = support::decode_lossy(result.out),
      .err = support::decode_lossy(result.err),
  };
}

support::Result<std::string> git(const std::filesystem::path& folder, const Args& args) {
  auto run = run_git(folder, args);
  if (!run) return support::fail(std::move(run.error()));
  if (!run->success) return support::fail(std::string(support::trim(run->err)));
  return std::move(run->out);
}

std::string git_out(const std::filesystem::path& folder, const Args& args) {
  auto run = run_git(folder, args);
  if (!run) return {};
  return std::move(run->out);
}

std::string literal_pathspec(const std::string& path) { return ":(literal)" + path; }

}  // namespace git
