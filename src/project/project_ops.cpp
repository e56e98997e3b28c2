// Project registration, update, removal and the project lookups of the Registry.
#include <string_view>
#include <system_error>

#include "git/git_runner.h"
#include "git/repository.h"
#include "project/folder_check.h"
#include "project/ids.h"
#include "project/os_error.h"
#include "project/registry.h"
#include "support/unicode.h"

namespace project {
namespace {

// origin/HEAD names the branch the remote considers its default; a clone sets it.
std::optional<std::string> origin_head_branch(const std::filesystem::path& root) {
  // With --short git prints "origin/main". Only the leading "origin/" is cut off below, so a
  // branch such as "release/2" keeps its own slash.
  auto run = git::run_git(root, {"symbolic-ref", "refs/remotes/origin/HEAD", "--short"});
  if (!run || !run->success) return std::nullopt;
  std::string_view text = support::trim(run->out);
  constexpr std::string_view kPrefix = "origin/";
  if (text.size() < kPrefix.size() || !text.starts_with(kPrefix)) return std::nullopt;
  return std::string(text.substr(kPrefix.size()));
}

// The remote's own default wins, then the first of three customary names that the repository has,
// then the branch checked out now. It is nullopt when all of these fail.
std::optional<std::string> detect_default_branch(const std::filesystem::path& root) {
  if (auto branch = origin_head_branch(root)) return branch;
  for (const char* name : {"main", "master", "develop"}) {
    if (git::has_branch(root, name)) return name;
  }
  if (auto branch = git::current_branch(root)) return std::move(*branch);
  return std::nullopt;
}

}  // namespace

support::Result<ProjectView> Registry::add_project(const std::string& folder) {
  std::error_code ec;
  // Links and relative parts are resolved before hashing, so one folder reached by two spellings
  // gets one id.
  std::filesystem::path canonical = std::filesystem::canonical(folder, ec);
  if (ec) return support::fail("cannot access path: " + detail::os_error_text(ec));
  // Mere existence is asked for, because in a linked worktree .git is a file and not a directory.
  // A failed lookup also counts as absent.
  if (!std::filesystem::exists(canonical / ".git", ec)) {
    return support::fail("selected folder is not a git repository");
  }
  std::string root = path_text(canonical);
  std::string id = id_for(root);

  // Held to the end, so the check for a duplicate and the commit see the same data. The git calls
  // below run under it too, and other Registry calls that need the mutex wait for them.
  std::lock_guard lock(m_mutex);
  for (const Project& p : m_data.projects) {
    // Adding a registered folder again is no error: the stored project is returned and nothing is
    // written.
    if (p.id == id) return view_of(m_data, id);
  }
  std::string name = last_component(canonical);
  // The root folder "/" has no last component, so its full path serves as the name.
  if (name.empty()) name = root;

  // Changes are made to a copy that is handed whole to commit_locked, so m_data is untouched by
  // the steps before it.
  RegistryData next = m_data;
  next.projects.push_back(Project{
      .id = id,
      .name = std::move(name),
      .root_path = root,
      .default_branch = detect_default_branch(canonical),
      .prompts = default_prompts(),
  });
  std::optional<std::string> branch;
  // A failure here leaves the branch unset and does not stop the registration.
  if (auto current = git::current_branch(canonical)) branch = std::move(*current);
  next.workspaces.push_back(Workspace{
      .id = base_workspace_id(id),
      .project_id = id,
      .kind = WorkspaceKind::Base,
      .path = root,
      .branch = branch,
  });
  if (auto stored = commit_locked(std::move(next)); !stored) return support::fail(stored.error());
  // The view is read from m_data because next has been moved from.
  return view_of(m_data, id);
}

support::Result<ProjectView> Registry::update_project(const std::string& project_id,
                                                      const ProjectUpdate& update) {
  std::lock_guard lock(m_mutex);
  RegistryData next = m_data;
  Project* project = nullptr;
  for (Project& p : next.projects) {
    if (p.id == project_id) {
      // Points into next.projects, so that vector must not grow or shrink until the last use of
      // the pointer.
      project = &p;
      break;
    }
  }
  if (!project) return support::fail("unknown project");
  // A field absent from the update keeps its stored value.
  if (update.name) project->name = *update.name;
  if (update.default_branch) project->default_branch = *update.default_branch;
  if (update.default_model_key) project->default_model_key = *update.default_model_key;
  if (update.prompts) project->prompts = *update.prompts;
  // Three cases: absent keeps the account, an empty string clears it, and other text replaces it.
  if (update.account_id) {
    if (update.account_id->empty()) {
      project->account_id.reset();
    } else {
      project->account_id = *update.account_id;
    }
  }
  if (auto stored = commit_locked(std::move(next)); !stored) return support::fail(stored.error());
  return view_of(m_data, project_id);
}

support::Status Registry::remove_project(const std::string& project_id) {
  std::lock_guard lock(m_mutex);
  RegistryData next = m_data;
  // An unknown id erases nothing and is still committed, so it is not reported as an unknown
  // project. Only records are dropped here; no folder is deleted.
  std::erase_if(next.projects, [&](const Project& p) { return p.id == project_id; });
  std::erase_if(next.workspaces, [&](const Workspace& ws) { return ws.project_id == project_id; });
  return commit_locked(std::move(next));
}

std::vector<ProjectView> Registry::list() const {
  std::lock_guard lock(m_mutex);
  std::vector<ProjectView> views;
  views.reserve(m_data.projects.size());
  for (const Project& p : m_data.projects) {
    ProjectView view{.project = p};
    for (const Workspace& ws : m_data.workspaces) {
      // Workspaces whose project_id matches no project, such as those of quick chats, appear in no
      // view.
      if (ws.project_id == p.id) view.workspaces.push_back(ws);
    }
    views.push_back(std::move(view));
  }
  return views;
}

support::Result<ProjectPrompts> Registry::prompts(const std::string& project_id) const {
  std::lock_guard lock(m_mutex);
  for (const Project& p : m_data.projects) {
    if (p.id == project_id) return p.prompts;
  }
  return support::fail("unknown project");
}

// nullopt stands both for an unknown project and for one without an account.
std::optional<std::string> Registry::project_account_id(const std::string& project_id) const {
  std::lock_guard lock(m_mutex);
  for (const Project& p : m_data.projects) {
    if (p.id == project_id) return p.account_id;
  }
  return std::nullopt;
}

std::optional<std::string> Registry::repo_root(const std::string& project_id) const {
  std::lock_guard lock(m_mutex);
  for (const Project& p : m_data.projects) {
    if (p.id == project_id) return p.root_path;
  }
  return std::nullopt;
}

support::Result<std::vector<std::string>> Registry::branches(const std::string& project_id) const {
  // repo_root locks and unlocks the mutex itself and returns a copy, so the folder check and git
  // run without the lock and hold up no other Registry call.
  auto root = repo_root(project_id);
  if (!root) return support::fail("unknown project");
  // Checked before git runs, so that a deleted folder is named in the error.
  if (auto there = check_folder(FolderRole::Project, *root); !there)
    return support::fail(there.error());
  return git::list_branches(*root);
}

}  // namespace project
