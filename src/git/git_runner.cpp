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
      .out = support::valid_utf8(std::move(result.out)),
      .err = support::valid_utf8(std::move(result.err)),
  };
}

namespace {

support::Result<std::string> output_or_error(support::Result<Completed> run) {
  if (!run) return support::fail(std::move(run.error()));
  if (!run->success) return support::fail(std::string(support::trim(run->err)));
  return std::move(run->out);
}

std::string output_whatever(support::Result<Completed> run) {
  if (!run) return {};
  return std::move(run->out);
}

}  // namespace

support::Result<std::string> git(const std::filesystem::path& folder, const Args& args) {
  return output_or_error(run_git(folder, args));
}

std::string git_out(const std::filesystem::path& folder, const Args& args) {
  return output_whatever(run_git(folder, args));
}

std::string literal_pathspec(const std::string& path) { return ":(literal)" + path; }

support::Result<Completed> read(const GuardedRead& guard, const Args& args) {
  if (!guard.refused().empty()) return support::fail(guard.refused());
  Args full = guard.m_options;
  full.reserve(full.size() + args.size() + 3);
  auto it = args.begin();
  if (it != args.end()) {
    const std::string& subcommand = *it++;
    full.push_back(subcommand);
    if (subcommand == "diff") {
      full.insert(full.end(), {"--no-ext-diff", "--no-textconv", "--ignore-submodules=dirty"});
    } else if (subcommand == "status") {
      full.emplace_back("--ignore-submodules=dirty");
    }
  }
  full.insert(full.end(), it, args.end());
  return run_git(guard.folder(), full);
}

support::Result<std::string> read_text(const GuardedRead& guard, const Args& args) {
  return output_or_error(read(guard, args));
}

std::string read_out(const GuardedRead& guard, const Args& args) {
  return output_whatever(read(guard, args));
}

}  // namespace git
