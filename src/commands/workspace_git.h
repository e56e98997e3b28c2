// The git and file bodies of the workspace commands: which folder each one
// works in (the workspace's own checkout or the repository root), which ids
// answer an empty value instead of an error, and what is refreshed after.
//
// Stateless functions over the registry, the git layer, the watcher and the supervisor; any
// thread. They block while git runs (a push for as long as the transfer
// takes). Error texts are the user's sentence, passed on from git unchanged.
// A page's text they pass to git comes as a `PathArg`, so it holds no NUL.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "commands/path_arg.h"
#include "git/changes.h"
#include "git/file_content.h"
#include "git/repository.h"
#include "project/records.h"
#include "support/json/json.h"
#include "support/json/record.h"
#include "support/result.h"

namespace project {
class Registry;
}
namespace supervisor {
class SupervisorControl;
}
namespace watcher {
class WatchControl;
}

namespace commands {

struct ResolvedBranch {
  project::Workspace workspace;
  std::string root;  // the project's root for a worktree, else the workspace folder
  std::string branch;
  std::string base;  // the workspace's base branch, "main" when it has none
};

struct PushResult {
  std::string branch;
  std::string remote = "origin";
  std::string output;  // git's standard output, untrimmed
};

constexpr auto json_fields(std::type_identity<PushResult>) {
  return support::record<PushResult>("struct PushResult")
      .member("branch", &PushResult::branch)
      .member("remote", &PushResult::remote)
      .member("output", &PushResult::output);
}

struct MergeResult {
  std::string branch;
  std::string base;
  std::string summary;
};

constexpr auto json_fields(std::type_identity<MergeResult>) {
  return support::record<MergeResult>("struct MergeResult")
      .member("branch", &MergeResult::branch)
      .member("base", &MergeResult::base)
      .member("summary", &MergeResult::summary);
}

using support::to_json;

// "unknown workspace" (also for a worktree whose project is gone),
// "workspace has no branch".
[[nodiscard]] support::Result<ResolvedBranch> resolve_workspace_branch(
    const project::Registry& registry, const std::string& workspace_id);

// `git push -u origin <branch>` in the repository root; the supervisor is
// poked only after a push that succeeded.
[[nodiscard]] support::Result<PushResult> push_workspace(
    const project::Registry& registry, const supervisor::SupervisorControl* supervisor,
    const std::string& workspace_id);
[[nodiscard]] support::Result<MergeResult> merge_workspace(
    const project::Registry& registry, const supervisor::SupervisorControl* supervisor,
    const std::string& workspace_id);
// Stages everything and commits; "nothing to commit" for a clean workspace.
[[nodiscard]] support::Result<std::string> commit_workspace(const project::Registry& registry,
                                                            const std::string& workspace_id,
                                                            const MessageArg& message);
// Drops one file's changes, then recomputes the workspace's git state also
// when the discard failed.
[[nodiscard]] support::Status discard_file(const project::Registry& registry,
                                           watcher::WatchControl* watcher,
                                           const std::string& workspace_id, const PathArg& file);
[[nodiscard]] support::Result<std::vector<git::RemoteInfo>> list_remotes(
    const project::Registry& registry, const std::string& workspace_id);

// The read views answer their empty value for an unknown workspace. Every body that works in
// the workspace's own folder refuses one deleted from the disk (workspace_folder.h).
[[nodiscard]] support::Result<std::vector<std::string>> workspace_files(
    const project::Registry& registry, const std::string& workspace_id);
[[nodiscard]] support::Result<std::vector<git::FileChange>> workspace_changes(
    const project::Registry& registry, const std::string& workspace_id,
    const std::optional<PathArg>& against);
[[nodiscard]] support::Result<git::DiffStat> workspace_diff_stat(const project::Registry& registry,
                                                                 const std::string& workspace_id);
// The empty text for an unknown workspace; a file outside the workspace or a
// revision that git could take for an option is refused with git's views'
// own sentence rather than silently diffed.
[[nodiscard]] support::Result<std::string> workspace_file_diff(
    const project::Registry& registry, const std::string& workspace_id, const PathArg& file,
    const std::optional<PathArg>& against);
[[nodiscard]] support::Result<git::FileContent> read_file(const project::Registry& registry,
                                                          const std::string& workspace_id,
                                                          const PathArg& file);
// The new branch name, or none when the registry declined the rename (then
// nothing is refreshed).
[[nodiscard]] support::Result<std::optional<std::string>> rename_workspace_branch(
    project::Registry& registry, watcher::WatchControl* watcher, const std::string& workspace_id,
    const std::string& title);

}  // namespace commands
