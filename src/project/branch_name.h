// Branch and folder names: the sanitizer that turns a chat title into a branch name, the
// folder-safe form of a name, and the fixed name forms of pull-request checkouts.
//
// Pure; callable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace project {

// A branch name of 'a'-'z', '0'-'9', '-' and '/' made from free text, at most 60 characters, never
// starting with '-' or '/' nor holding "--", "//", "-/" or "/-". Empty when nothing usable is left.
std::string sanitize_branch(std::string_view title);

// A sanitised name as a branch git keeps under refs/heads/ by that same short name: a leading
// "refs/heads/" (once or more) is dropped, and a name git would read as another ref gives empty:
// one in another namespace ("refs/...", "heads/...", "tags/...", "remotes/...") or starting with
// the name of one of `remotes` ("origin/main" is also refs/remotes/origin/main).
std::string plain_branch_name(std::string_view name, const std::vector<std::string>& remotes);

// Alphanumeric characters (Unicode) and '_' kept, every other character replaced by '-'.
std::string folder_name(std::string_view name);

// "pr-" followed by the number: the local branch of a checked-out pull request.
std::string pr_branch_name(int64_t number);

// A number of 0 or below names no pull request (and would make "pr--5" names and refspecs):
// "invalid pull request number: {}".
[[nodiscard]] support::Status check_pr_number(int64_t number);

// The display name of a checked-out pull request: its title, or "PR #<n>" when the title is empty.
std::string pr_workspace_name(std::string_view title, int64_t number);

}  // namespace project
