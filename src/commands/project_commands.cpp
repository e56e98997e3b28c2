// Projects and workspaces: registration, creation, removal, the sidebar rows
// and the small desktop commands (log path, opener, developer tools).
#include <unordered_map>

#include "commands/answer.h"
#include "commands/chat_control.h"
#include "commands/install.h"
#include "commands/server_control.h"
#include "commands/telemetry_control.h"
#include "project/folder_check.h"
#include "project/registry.h"
#include "project/registry_json.h"
#include "supervisor/supervisor_control.h"
#include "support/unicode.h"
#include "watcher/watch_control.h"

namespace commands {
namespace {

using support::Json;
using support::Result;

Result<Json> null() { return Json(); }

const supervisor::SupervisorControl* supervisor_of(Invocation& in) {
  return in.services().supervisor;
}
watcher::WatchControl* watcher_of(Invocation& in) { return in.services().watcher; }

void reconcile_now(Invocation& in) {
  if (auto* s = supervisor_of(in); s != nullptr) s->reconcile_now();
}

void unwatch(watcher::WatchControl* watcher, const std::string& workspace_id) {
  if (watcher != nullptr) watcher->unwatch(workspace_id);
}

Json session_created(std::string_view source) { return Json{{"source", source}}; }

Result<Json> sidebar_snapshot(Invocation& in, const GetSidebarSnapshot&) {
  const supervisor::SupervisorControl* supervisor = supervisor_of(in);
  std::vector<supervisor::WorkspaceStatus> statuses;
  if (supervisor != nullptr) statuses = supervisor->sidebar_snapshot();
  std::unordered_map<std::string, supervisor::WorkspaceStatus> by_id;
  for (supervisor::WorkspaceStatus& status : statuses)
    by_id.emplace(status.pr.workspace_id, std::move(status));
  watcher::WatchControl* watcher = watcher_of(in);
  // Counts nobody computed yet (the watcher has not reached the workspace since start) are not
  // waited for: the row shows none so far, and they arrive as workspace:git once counted.
  std::vector<watcher::CountRequest> missing;
  // Written as text in one piece: with hundreds of rows, building them as values first costs
  // more than everything else the answer takes.
  std::string rows = "[";
  for (project::Workspace& ws : in.services().registry->all_workspaces()) {
    auto it = by_id.find(ws.id);
    if (it == by_id.end()) continue;
    // A folder deleted behind the core's back has nothing to count: the row says so instead,
    // as the workspace's next workspace:git would, so a reload shows it at once.
    const support::Status there = project::check_folder(project::FolderRole::Workspace, ws.path);
    std::optional<git::DiffStat> stat;
    if (there && watcher != nullptr) stat = watcher->diff_stat_snapshot(ws.id);
    const git::DiffStat shown = stat.value_or(git::DiffStat{});
    if (rows.size() > 1) rows += ',';
    rows += "{\"workspaceId\":";
    support::append_string(rows, ws.id);
    rows += ",\"diffStat\":";
    support::append_json(rows, shown);
    rows += ",\"session\":";
    support::append_json(rows, it->second.session);
    rows += ",\"pr\":";
    support::append_json(rows, it->second.pr);
    rows += ",\"error\":";
    if (there) {
      rows += "null";
    } else {
      support::append_string(rows, there.error().text);
    }
    rows += '}';
    if (!stat && there)
      missing.push_back({.workspace_id = std::move(ws.id), .folder = std::move(ws.path)});
  }
  rows += ']';
  if (!missing.empty() && watcher != nullptr) watcher->count_soon(std::move(missing));
  return support::raw_json(rows);
}

}  // namespace

void install_project_commands(Dispatcher& d, const Environment& env) {
  d.add<AddProject>([](Invocation& in, const AddProject& args) -> Result<Json> {
    auto view = in.services().registry->add_project(args.path.text());
    // The base checkout is watched from the moment it is registered, not only
    // after the next start, so its changes show at once.
    if (auto* w = watcher_of(in); view && w != nullptr)
      for (const auto& ws : view->workspaces)
        if (ws.kind != project::WorkspaceKind::QuickChat) w->watch(ws.id, ws.path);
    return answer(std::move(view));
  });
  d.add<UpdateProject>([](Invocation& in, const UpdateProject& args) -> Result<Json> {
    return answer(in.services().registry->update_project(args.project_id, args.update));
  });
  d.add<ListBranches>([](Invocation& in, const ListBranches& args) {
    return answer(in.services().registry->branches(args.project_id));
  });
  d.add<ListWorkspaces>([](Invocation& in, const ListWorkspaces&) -> Result<Json> {
    return support::to_json(in.services().registry->all_workspaces());
  });
  d.add<ListProjects>([](Invocation& in, const ListProjects&) -> Result<Json> {
    return support::to_json(in.services().registry->list());
  });
  d.add<GetProjectPrompts>([](Invocation& in, const GetProjectPrompts& args) {
    return answer(in.services().registry->prompts(args.project_id));
  });
  d.add<RenameWorkspace>([](Invocation& in, const RenameWorkspace& args) {
    return answer(in.services().registry->rename_workspace(args.workspace_id, args.name));
  });
  d.add<ClearInitPrompt>([](Invocation& in, const ClearInitPrompt& args) {
    return answer(in.services().registry->clear_init_prompt(args.workspace_id));
  });

  d.add<CreateWorkspace>([](Invocation& in, const CreateWorkspace& args) -> Result<Json> {
    auto ws = in.services().registry->create_workspace(args.project_id, text_of(args.base),
                                                       args.init_prompt);
    if (!ws) return support::fail(ws.error());
    // The page opens the workspace on the answer; its first counts (a status of the whole new
    // checkout) arrive as workspace:git once the watcher has them.
    if (auto* w = watcher_of(in); w != nullptr) w->watch_soon(ws->id, ws->path);
    reconcile_now(in);
    in.services().telemetry->event("session_created", "/session", session_created("branch"));
    return Json(*ws);
  });
  d.add<CreateQuickChat>([](Invocation& in, const CreateQuickChat& args) -> Result<Json> {
    auto ws = in.services().registry->create_quick_chat(args.init_prompt);
    if (!ws) return support::fail(ws.error());
    // A quick chat's folder is no repository: it is never watched.
    reconcile_now(in);
    in.services().telemetry->event("session_created", "/session", session_created("quick_chat"));
    return Json(*ws);
  });

  d.add<RemoveWorkspace>([](Invocation& in, const RemoveWorkspace& args) -> Result<Json> {
    const std::string id = args.workspace_id;
    in.services().servers->stop(id);
    unwatch(watcher_of(in), id);
    // The agent must not keep working in a folder that is about to go.
    in.services().chat->close(id);
    return answer(in.services().registry->remove_workspace(
        id, args.force ? git::Force::Yes : git::Force::No));
  });
  d.add<RemoveProject>([](Invocation& in, const RemoveProject& args) -> Result<Json> {
    const std::string project_id = args.project_id;
    project::Registry& registry = *in.services().registry;
    std::vector<std::string> dropped;
    for (const project::Workspace& ws : registry.all_workspaces())
      if (ws.project_id == project_id) dropped.push_back(ws.id);
    if (auto removed = registry.remove_project(project_id); !removed)
      return support::fail(removed.error());
    // Forgotten workspaces must not keep servers, watches or agents behind.
    for (const std::string& id : dropped) {
      if (in.services().servers != nullptr) in.services().servers->stop(id);
      unwatch(watcher_of(in), id);
      in.services().chat->close(id);
    }
    return null();
  });

  d.add<SetAutofixMode>([](Invocation& in, const SetAutofixMode& args) -> Result<Json> {
    const std::string id = args.workspace_id;
    if (auto stored = in.services().registry->set_autofix_mode(id, args.mode); !stored)
      return support::fail(stored.error());
    if (auto* s = supervisor_of(in); s != nullptr) s->note_autofix_mode(id, args.mode);
    return null();
  });
  d.add<RefreshPrStatus>([](Invocation& in, const RefreshPrStatus&) {
    if (auto* s = supervisor_of(in); s != nullptr) s->poke_all();
    return null();
  });
  d.add<SetActiveWorkspace>([](Invocation& in, const SetActiveWorkspace& args) {
    const std::optional<std::string> id = args.workspace_id;
    if (auto* w = watcher_of(in); w != nullptr) w->set_active(id);
    if (auto* s = supervisor_of(in); s != nullptr) s->set_active(id);
    return null();
  });
  d.add<GetSidebarSnapshot>(sidebar_snapshot);

  d.add<LogPath>([&env](Invocation&, const LogPath&) -> Result<Json> {
    std::optional<std::filesystem::path> path = env.log_path();
    if (!path) return Json();
    return Json(support::decode_lossy(path->native()));
  });
  d.add<OpenExternal>([&env](Invocation& in, const OpenExternal& args) -> Result<Json> {
    const std::optional<PathArg> app = args.app;
    return answer(
        env.open_external(args.path.text(), app ? std::optional<std::string_view>(app->text())
                                                : std::optional<std::string_view>()));
  });
  d.add<OpenDevtools>([](Invocation& in, const OpenDevtools&) -> Result<Json> {
    if (!in.open_devtools) return support::fail("the developer tools need the Grovekeep window");
    in.open_devtools();
    return Json();
  });
}

}  // namespace commands
