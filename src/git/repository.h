// Repository operations built on the git runner: branches, remotes, worktrees, fetching a pull
// request, committing, merging into the base branch and discarding a file's changes.
//
// Stateless plain functions, callable from any thread; each blocks until every git it started has
// exited. Error values are the sentence the user reads. Names that reach git from the page or from
// GitHub are checked first: none may start with "-", and a new branch name must pass
// `git check-ref-format --branch`, so no value can be taken for an option.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "support/json/json.h"
#include "support/json/record.h"
#include "support/result.h"

namespace git {

struct RemoteInfo {
  std::string name;  // for example "origin"
  std::string url;   // the address on the first line git prints for this remote

  bool operator==(const RemoteInfo&) const = default;
};

constexpr auto json_fields(std::type_identity<RemoteInfo>) {
  return support::record<RemoteInfo>("struct RemoteInfo")
      .member("name", &RemoteInfo::name)
      .member("url", &RemoteInfo::url);
}
using support::to_json;

enum class Force : bool { No, Yes };

// "invalid revision: {}" for a revision that git could take for an option (starts with "-") or
// that is empty.
[[nodiscard]] support::Status check_revision(std::string_view revision);

// "invalid branch name: {}" unless `git check-ref-format --branch` accepts the name and it does
// not start with "-". Runs git in `folder`; a git that cannot start gives its runner error.
[[nodiscard]] support::Status check_new_branch_name(const std::filesystem::path& folder,
                                                    std::string_view name);

// Stages everything and commits. Git's commit report on success; "nothing to commit" when the
// commit was refused for lack of changes; otherwise git's output and error output, trimmed.
[[nodiscard]] support::Result<std::string> commit_all(const std::filesystem::path& folder,
                                                      const std::string& message);

// True when the branch exists locally or as origin/<name>. Never fails (false on any error).
bool has_branch(const std::filesystem::path& folder, const std::string& name);

// Local branch names, the checked-out one first, the others in byte order.
[[nodiscard]] support::Result<std::vector<std::string>> list_branches(
    const std::filesystem::path& folder);

// True when refs/remotes/origin/<branch> exists. Never fails.
bool remote_branch_exists(const std::filesystem::path& folder, const std::string& branch);

// Each remote once, in git's order, with the address of its first line.
[[nodiscard]] support::Result<std::vector<RemoteInfo>> list_remotes(
    const std::filesystem::path& folder);

// The absolute git directory (for a linked worktree, its own one under .git/worktrees), or none.
std::optional<std::string> resolve_git_dir(const std::filesystem::path& folder);

// A new worktree on a new branch started from `base_branch`. "worktree path already exists: {}"
// when anything is at the path (git is then not run).
[[nodiscard]] support::Status add_worktree(const std::filesystem::path& folder,
                                           const std::string& worktree_path,
                                           const std::string& new_branch,
                                           const std::string& base_branch);

// A new worktree on an existing branch; same path rule as add_worktree.
[[nodiscard]] support::Status add_worktree_existing(const std::filesystem::path& folder,
                                                    const std::string& worktree_path,
                                                    const std::string& branch);

[[nodiscard]] support::Status remove_worktree(const std::filesystem::path& folder,
                                              const std::string& worktree_path, Force force);

// Forgets the worktrees whose folders are gone (`git worktree prune`).
[[nodiscard]] support::Status prune_worktrees(const std::filesystem::path& folder);

// True when the local branch refs/heads/<name> exists. Never fails (false on any error).
bool has_local_branch(const std::filesystem::path& folder, const std::string& name);

// Deletes a local branch whether or not it is merged (`git branch -D`): for the branch a creation
// that failed halfway had just made, which nothing else knows.
[[nodiscard]] support::Status delete_branch(const std::filesystem::path& folder,
                                            const std::string& name);

[[nodiscard]] support::Status rename_branch(const std::filesystem::path& folder,
                                            const std::string& old_name,
                                            const std::string& new_name);

// Fetches pull/<number>/head from `remote` into `local_branch` (forced). The number must be > 0:
// "invalid pull request number: {}".
[[nodiscard]] support::Status fetch_pr(const std::filesystem::path& folder,
                                       const std::string& remote, int64_t number,
                                       const std::string& local_branch);

// The checked-out branch; "HEAD" on a detached head; "not on a branch" when git prints nothing.
[[nodiscard]] support::Result<std::string> current_branch(const std::filesystem::path& folder);

// Merges `branch` into `base` inside the checkout at `folder`, then puts the checkout back on the
// branch it was on (the same commit when it was detached), with its uncommitted changes (stashed
// for the merge). A failed merge is aborted. "Fast-forward merged `b` into `base`." / "Merged `b`
// into `base`." on success; a failed restore of the local changes is an error naming the stash
// that still holds them.
[[nodiscard]] support::Result<std::string> merge_into_base(const std::filesystem::path& folder,
                                                           const std::string& branch,
                                                           const std::string& base);

// Drops a file's uncommitted changes: restored from HEAD when HEAD has it, else unstaged and
// deleted (the link itself when it is a symbolic link); for the new path of a rename, the path it
// was renamed from is restored from HEAD as well. "path escapes the workspace" when the path
// is absolute, has a ".." piece, or its folder resolves outside `folder`.
[[nodiscard]] support::Status discard_file(const std::filesystem::path& folder,
                                           const std::string& relative_path);

}  // namespace git
