// The tolerant current-branch probe used when registering a project and creating a worktree.
//
// Unlike git::current_branch it never fails: anything that goes wrong is simply "no branch".
// Blocks while git runs; callable from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace project {

// `git rev-parse --abbrev-ref HEAD`, trimmed; "HEAD" on a detached head; none when git cannot run,
// fails (an unborn branch, not a repository) or prints nothing.
std::optional<std::string> current_branch(const std::filesystem::path& folder);

}  // namespace project
