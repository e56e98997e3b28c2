// The one way the core starts `git`: a child process with the arguments as given (never a shell),
// stdin from /dev/null, stdout and stderr captured whole, no time-out.
//
// Every run gets LC_ALL=C, so the texts parsed from git's output are git's own English ones, and
// GIT_TERMINAL_PROMPT=0 and SSH_ASKPASS_REQUIRE=force, so neither a credential prompt nor an ssh
// host-key or passphrase question can wait on a terminal; the rest of the environment is
// inherited. GROVEKEEP_EMPTY is set to the empty text for the guarded reads' `--config-env`
// (read_guard.h). Stateless; callable from any thread. Each call blocks until git has exited.
#pragma once

#include <filesystem>
#include <string>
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

// Runs git in `folder`. The only error is a failure to start: "git failed to run: {reason}".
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

}  // namespace git
