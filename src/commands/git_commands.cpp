// The workspace git and file commands over the bodies of workspace_git.h.
#include "commands/answer.h"
#include "commands/install.h"
#include "commands/workspace_git.h"
#include "project/registry.h"
#include "watcher/watch_control.h"

namespace commands {
namespace {

using support::Json;
using support::Result;

}  // namespace

// Each body unpacks the services it needs from the invocation and passes them on with the decoded
// arguments, so the work and its errors stay in the functions it calls. The registry is
// dereferenced without a test and must be set by the time a body runs. The watcher and the
// supervisor are handed on as plain pointers, null included.
void install_git_commands(Dispatcher& d) {
  // The return type is spelled out because the failure and the value are returned as different
  // types, from which a lambda cannot deduce one. The bodies with a single return through answer()
  // can leave it out.
  d.add<WorkspaceChanges>([](Invocation& in, const WorkspaceChanges& args) -> Result<Json> {
    auto changes = workspace_changes(*in.services().registry, args.workspace_id, args.against);
    if (!changes) return support::fail(changes.error());
    return support::to_json(*changes);
  });
  d.add<WorkspaceDiffStat>([](Invocation& in, const WorkspaceDiffStat& args) {
    return answer(workspace_diff_stat(*in.services().registry, args.workspace_id));
  });
  d.add<WorkspaceFileDiff>([](Invocation& in, const WorkspaceFileDiff& args) {
    return answer(
        workspace_file_diff(*in.services().registry, args.workspace_id, args.file, args.against));
  });
  d.add<WorkspaceFiles>([](Invocation& in, const WorkspaceFiles& args) {
    return answer(workspace_files(*in.services().registry, args.workspace_id));
  });
  d.add<ReadFile>([](Invocation& in, const ReadFile& args) {
    return answer(read_file(*in.services().registry, args.workspace_id, args.file));
  });
  d.add<DiscardFile>([](Invocation& in, const DiscardFile& args) {
    return answer(
        discard_file(*in.services().registry, in.services().watcher, args.workspace_id, args.file));
  });
  d.add<CommitWorkspace>([](Invocation& in, const CommitWorkspace& args) {
    return answer(commit_workspace(*in.services().registry, args.workspace_id, args.message));
  });
  d.add<PushWorkspace>([](Invocation& in, const PushWorkspace& args) {
    return answer(
        push_workspace(*in.services().registry, in.services().supervisor, args.workspace_id));
  });
  d.add<MergeWorkspace>([](Invocation& in, const MergeWorkspace& args) {
    return answer(
        merge_workspace(*in.services().registry, in.services().supervisor, args.workspace_id));
  });
  d.add<ListRemotes>([](Invocation& in, const ListRemotes& args) -> Result<Json> {
    auto remotes = list_remotes(*in.services().registry, args.workspace_id);
    if (!remotes) return support::fail(remotes.error());
    return support::to_json(*remotes);
  });
  // The watcher goes along with the registry because a rename changes the branch of a folder that
  // may be under watch.
  d.add<RenameWorkspaceBranch>(
      [](Invocation& in, const RenameWorkspaceBranch& args) -> Result<Json> {
        auto renamed = rename_workspace_branch(*in.services().registry, in.services().watcher,
                                               args.workspace_id, args.branch);
        if (!renamed) return support::fail(renamed.error());
        return support::to_json(*renamed);
      });
  // Without a watcher the request still succeeds and does nothing. The answer is a default Json
  // either way, so the page cannot tell from it whether anything was recomputed.
  d.add<RequestGitRefresh>([](Invocation& in, const RequestGitRefresh& args) -> Result<Json> {
    if (watcher::WatchControl* watcher = in.services().watcher; watcher != nullptr)
      watcher->recompute_and_emit(args.workspace_id);
    return Json();
  });
}

}  // namespace commands
