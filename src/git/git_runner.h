// The one way the core starts `git`: a child process with the arguments as given (never a shell),
// stdin from /dev/null, stdout and stderr captured whole, no time-out.
//
// Every run gets LC_ALL=C, so the texts parsed from git's output are git's own English ones, and
// GIT_TERMINAL_PROMPT=0 and SSH_ASKPASS_REQUIRE=force, so neither a credential prompt nor an ssh
// host-key or passphrase question can wait on a terminal; the rest of the environment is
// inherited. GROVEKEEP_EMPTY is set to the empty text for the guarded reads' `--config-env`
// (read_guard.h). Stateless; callable from any thread. Each call blocks until git has exited.
//
// Two ways in. `read` is the core's own reads of a work tree (the change views, the watcher's
// state, the index refresh): it takes a `GuardedRead`, which only read_guard.cpp makes, so such a
// read cannot run without its guard's options, nor at all where the guard refused. `run_git`,
// `git` and `git_out` run the repository's configuration whole: for what the person asks for
// (commit with its hooks, merge, push, worktrees, discard) and for plumbing that consults no work
// tree (rev-parse, symbolic-ref, config, check-ref-format).
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/result.h"

namespace git {

using Args = std::vector<std::string>;

// The variable every run gets with the empty text as its value.
inline constexpr const char* kEmptyEnvironmentVariable = "GROVEKEEP_EMPTY";

// How a git run that did start ended, with its output decoded lossily and untrimmed.
struct Completed {
  bool success = false;  // exited with status 0
  std::string out;
  std::string err;
};

// Runs git in `folder` with the repository's configuration whole. The only error is a failure to
// start: "git failed to run: {reason}".
[[nodiscard]] support::Result<Completed> run_git(const std::filesystem::path& folder,
                                                 const Args& args);

// Standard output untrimmed on exit 0; "git failed to run: {reason}" when git cannot start;
// otherwise git's standard error, trimmed (possibly empty).
[[nodiscard]] support::Result<std::string> git(const std::filesystem::path& folder,
                                               const Args& args);

// Standard output whatever the exit status; empty when git cannot start. For listings where a
// failing git simply means "nothing to list".
std::string git_out(const std::filesystem::path& folder, const Args& args);

// The pathspec that matches exactly the file `path` names: no glob, no pathspec magic. Every git
// run that takes a path from the page passes it through this.
std::string literal_pathspec(const std::string& path);

// Where the core may read a work tree without starting any command the repository's
// configuration names: a folder, and what every read there passes for it (read_guard.h), or the
// sentence that refuses every read there. Copied freely; made only by read_guard.cpp, from a
// guard it has just brought up to date.
class GuardedRead {
 public:
  const std::filesystem::path& folder() const { return m_folder; }
  // Not empty: the configuration could not be read, and every read fails with this sentence.
  const std::string& refused() const { return m_refused; }

 private:
  friend struct GuardedReadMaker;
  friend support::Result<Completed> read(const GuardedRead& guard, const Args& args);
  GuardedRead(std::filesystem::path folder, Args options, std::string refused)
      : m_folder(std::move(folder)), m_options(std::move(options)), m_refused(std::move(refused)) {}

  std::filesystem::path m_folder;
  Args m_options;  // global options, for before the subcommand
  std::string m_refused;
};

// Runs `args` (a subcommand and its arguments) in the read's folder, after the guard's options
// and with the switches of `diff` and `status` that keep drivers and submodules out. Fails with
// the guard's refusal, or as `run_git` does.
[[nodiscard]] support::Result<Completed> read(const GuardedRead& guard, const Args& args);

// As `git` gives it: standard output on exit 0, otherwise the refusal or git's standard error.
[[nodiscard]] support::Result<std::string> read_text(const GuardedRead& guard, const Args& args);

// As `git_out` gives it: standard output whatever the exit status; empty when refused or when git
// cannot start.
std::string read_out(const GuardedRead& guard, const Args& args);

}  // namespace git
