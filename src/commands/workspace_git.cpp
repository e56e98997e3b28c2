/*
 * Carries out the git and file actions of a workspace by turning its id into a place on disk and
 * running one git layer call there. Push and merge go through `resolve_workspace_branch`, which
 * needs a recorded branch and yields the repository root; the bodies that work on the checkout go
 * through `workspace_folder`, which also refuses a folder gone from the disk. Nothing is kept
 * between calls. After a change, some bodies notify a collaborator: push and merge poke the
 * supervisor on success, discard and rename have the watcher recompute.
 */
#include "commands/workspace_git.h"

#include "commands/workspace_folder.h"
#include "git/git_runner.h"
#include "project/registry.h"
#include "supervisor/supervisor_control.h"
#include "watcher/watch_control.h"

namespace commands {
namespace {

// A null watcher is allowed and means that nothing is refreshed; the git action itself is
// unaffected.
void recompute(watcher::WatchControl* watcher, const std::string& workspace_id) {
  if (watcher != nullptr) watcher->recompute_and_emit(workspace_id);
}

// As with the watcher, a null supervisor skips the notification and leaves the caller's result as
// it is.
void poke(const supervisor::SupervisorControl* supervisor, const std::string& workspace_id) {
  if (supervisor != nullptr) supervisor->poke(workspace_id);
}

}  // namespace

support::Result<ResolvedBranch> resolve_workspace_branch(const project::Registry& registry,
                                                         const std::string& workspace_id) {
  auto found = registry.workspace_with_root(workspace_id);
  if (!found) return support::fail("unknown workspace");
  auto& [workspace, root] = *found;
  if (!workspace.branch) return support::fail("workspace has no branch");
  // The fields are copied out of the local lookup, so the result stays valid after `found` is
  // gone. With branch "fix" and no recorded base, the result holds branch "fix" and base "main".
  ResolvedBranch resolved{.workspace = workspace,
                          .root = root,
                          .branch = *workspace.branch,
                          .base = workspace.base_branch.value_or("main")};
  return resolved;
}

support::Result<PushResult> push_workspace(const project::Registry& registry,
                                           const supervisor::SupervisorControl* supervisor,
                                           const std::string& workspace_id) {
  auto resolved = resolve_workspace_branch(registry, workspace_id);
  if (!resolved) return support::fail(resolved.error());
  // The literal "origin" must agree with the default of `PushResult::remote`, which is not set
  // below and is reported as the remote pushed to.
  auto out = git::git(resolved->root, {"push", "-u", "origin", resolved->branch});
  if (!out) return support::fail(out.error());
  poke(supervisor, workspace_id);
  return PushResult{.branch = resolved->branch, .output = std::move(*out)};
}

support::Result<MergeResult> merge_workspace(const project::Registry& registry,
                                             const supervisor::SupervisorControl* supervisor,
                                             const std::string& workspace_id) {
  auto resolved = resolve_workspace_branch(registry, workspace_id);
  if (!resolved) return support::fail(resolved.error());
  // The base may be the "main" fallback rather than a recorded branch, and it is reported back in
  // the result either way.
  auto summary = git::merge_into_base(resolved->root, resolved->branch, resolved->base);
  if (!summary) return support::fail(summary.error());
  poke(supervisor, workspace_id);
  return MergeResult{
      .branch = resolved->branch, .base = resolved->base, .summary = std::move(*summary)};
}

support::Result<std::string> commit_workspace(const project::Registry& registry,
                                              const std::string& workspace_id,
                                              const MessageArg& message) {
  auto folder = workspace_folder(registry, workspace_id);
  if (!folder) return support::fail(folder.error());
  // The lookup has three outcomes: an error when the folder is gone, an empty optional for an
  // unknown id, and a path. Hence the two checks before `**folder`, which unwraps first the
  // result, then the optional.
  if (!*folder) return support::fail("unknown workspace");
  return git::commit_all(**folder, message.text());
}

support::Status discard_file(const project::Registry& registry, watcher::WatchControl* watcher,
                             const std::string& workspace_id, const PathArg& file) {
  // The outcome is collected here instead of returned early, so that every branch below reaches
  // the recompute, the failed lookups included.
  support::Status result;
  auto folder = workspace_folder(registry, workspace_id);
  if (!folder)
    result = support::fail(folder.error());
  else if (!*folder)
    result = support::fail("unknown workspace");
  else
    result = git::discard_file(**folder, file.text());
  recompute(watcher, workspace_id);
  return result;
}

support::Result<std::vector<git::RemoteInfo>> list_remotes(const project::Registry& registry,
                                                           const std::string& workspace_id) {
  // Remotes are read from the project root, so the workspace's own folder is not checked against
  // the disk here.
  auto root = registry.workspace_project_root(workspace_id);
  if (!root) return support::fail("unknown workspace");
  return git::list_remotes(*root);
}

support::Result<std::vector<std::string>> workspace_files(const project::Registry& registry,
                                                          const std::string& workspace_id) {
  auto folder = workspace_folder(registry, workspace_id);
  if (!folder) return support::fail(folder.error());
  // An unknown id gives an empty list with success, while a deleted folder has already returned as
  // an error above.
  if (!*folder) return std::vector<std::string>{};
  return git::list_files(**folder);
}

support::Result<std::vector<git::FileChange>> workspace_changes(
    const project::Registry& registry, const std::string& workspace_id,
    const std::optional<PathArg>& against) {
  auto folder = workspace_folder(registry, workspace_id);
  if (!folder) return support::fail(folder.error());
  if (!*folder) return std::vector<git::FileChange>{};
  // Without a revision to compare with, the changes are taken against "HEAD".
  return git::changes(**folder, against ? against->text() : "HEAD");
}

support::Result<git::DiffStat> workspace_diff_stat(const project::Registry& registry,
                                                   const std::string& workspace_id) {
  auto folder = workspace_folder(registry, workspace_id);
  if (!folder) return support::fail(folder.error());
  if (!*folder) return git::DiffStat{};
  return git::diff_stat(**folder);
}

support::Result<std::string> workspace_file_diff(const project::Registry& registry,
                                                 const std::string& workspace_id,
                                                 const PathArg& file,
                                                 const std::optional<PathArg>& against) {
  auto folder = workspace_folder(registry, workspace_id);
  if (!folder) return support::fail(folder.error());
  if (!*folder) return std::string();
  // Uses the same "HEAD" fallback as `workspace_changes`, so a file's diff matches the list when
  // both get the same `against`; change the two together.
  return git::file_diff(**folder, file.text(), against ? against->text() : "HEAD");
}

support::Result<git::FileContent> read_file(const project::Registry& registry,
                                            const std::string& workspace_id, const PathArg& file) {
  auto folder = workspace_folder(registry, workspace_id);
  if (!folder) return support::fail(folder.error());
  // Unlike the list and diff views, an unknown id is an error here, so a caller cannot mistake it
  // for an empty file.
  if (!*folder) return support::fail("unknown workspace");
  return git::read_file(**folder, file.text());
}

support::Result<std::optional<std::string>> rename_workspace_branch(project::Registry& registry,
                                                                    watcher::WatchControl* watcher,
                                                                    const std::string& workspace_id,
                                                                    const std::string& title) {
  auto renamed = registry.rename_branch_for_title(workspace_id, title);
  if (!renamed) return support::fail(renamed.error());
  // Tests whether the optional holds a name: a declined rename is a success without a name,
  // returned as it is and with no recompute.
  if (*renamed) recompute(watcher, workspace_id);
  return *renamed;
}

}  // namespace commands
