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

void install_git_commands(Dispatcher& d) {
  d.add("workspace_changes", [](Invocation& in) -> Result<Json> {
    auto changes = workspace_changes(*in.services().registry, in.text("workspaceId"),
                                     in.optional_path("against"));
    if (!changes) return support::fail(changes.error());
    return support::to_json(*changes);
  });
  d.add("workspace_diff_stat", [](Invocation& in) {
    return answer(workspace_diff_stat(*in.services().registry, in.text("workspaceId")));
  });
  d.add("workspace_file_diff", [](Invocation& in) {
    return answer(workspace_file_diff(*in.services().registry, in.text("workspaceId"),
                                      in.path("file"), in.optional_path("against")));
  });
  d.add("workspace_files", [](Invocation& in) {
    return answer(workspace_files(*in.services().registry, in.text("workspaceId")));
  });
  d.add("read_file", [](Invocation& in) {
    return answer(read_file(*in.services().registry, in.text("workspaceId"), in.path("file")));
  });
  d.add("discard_file", [](Invocation& in) {
    return answer(discard_file(*in.services().registry, in.services().watcher,
                               in.text("workspaceId"), in.path("file")));
  });
  d.add("commit_workspace", [](Invocation& in) {
    return answer(
        commit_workspace(*in.services().registry, in.text("workspaceId"), in.path("message")));
  });
  d.add("push_workspace", [](Invocation& in) {
    return answer(
        push_workspace(*in.services().registry, in.services().supervisor, in.text("workspaceId")));
  });
  d.add("merge_workspace", [](Invocation& in) {
    return answer(
        merge_workspace(*in.services().registry, in.services().supervisor, in.text("workspaceId")));
  });
  d.add("list_remotes", [](Invocation& in) -> Result<Json> {
    auto remotes = list_remotes(*in.services().registry, in.text("workspaceId"));
    if (!remotes) return support::fail(remotes.error());
    return support::to_json(*remotes);
  });
  d.add("rename_workspace_branch", [](Invocation& in) -> Result<Json> {
    auto renamed = rename_workspace_branch(*in.services().registry, in.services().watcher,
                                           in.text("workspaceId"), in.text("branch"));
    if (!renamed) return support::fail(renamed.error());
    return support::to_json(*renamed);
  });
  d.add("request_git_refresh", [](Invocation& in) -> Result<Json> {
    if (watcher::WatchControl* watcher = in.services().watcher; watcher != nullptr)
      watcher->recompute_and_emit(in.text("workspaceId"));
    return Json();
  });
}

}  // namespace commands
