/*
 * Loads the records, answers lookups from memory and stores each change as a whole new file. A
 * change copies m_data, edits the copy and hands it to commit_locked, which replaces m_data only
 * after the write succeeded, so memory does not run ahead of the file. The single-field setters
 * share this path through set_field. The mutex is not recursive: code that holds it may call the
 * private helpers that expect it, but not the methods that lock for themselves.
 */
#include "project/registry.h"

#include <system_error>

#include "project/ids.h"
#include "project/registry_json.h"
#include "support/log.h"
#include "support/stored_file.h"

namespace project {
namespace {

constexpr std::string_view kLogTag = "registry";

}  // namespace

// Lets set_field edit its copy while m_data stays untouched. The pointer goes into
// data.workspaces, so adding to or moving that vector makes it unusable.
Workspace* Registry::workspace_in(RegistryData& data, const std::string& id) {
  for (Workspace& ws : data.workspaces) {
    if (ws.id == id) return &ws;
  }
  return nullptr;
}

support::Result<std::unique_ptr<Registry>> Registry::load(std::filesystem::path registry_file,
                                                          std::filesystem::path worktrees_dir,
                                                          std::filesystem::path quick_chats_dir,
                                                          support::StartupNotices* notices,
                                                          NanoClock clock) {
  RegistryData data;
  // The callback delivers in two ways: the records go into data, and only the texts about skipped
  // entries are returned. data is assigned after a successful decode, so a failed attempt leaves
  // nothing half-read in it.
  auto read = support::read_stored_file(
      {.path = registry_file, .holds = "projects and workspaces", .tag = kLogTag},
      [&data](std::string_view text) -> support::Result<std::vector<std::string>> {
        auto file = decode_registry_file(text);
        if (!file) return support::fail(std::move(file.error()));
        data = std::move(file->data);
        return std::move(file->left_out);
      },
      notices);
  if (!read) return support::fail(std::move(read.error()));
  if (read->source == support::StoredSource::None) data = {};
  // The constructor is private, which rules out std::make_unique. registry_file is moved only now,
  // after the read above has used it.
  std::unique_ptr<Registry> registry(
      new Registry(std::move(registry_file), std::move(worktrees_dir), std::move(quick_chats_dir),
                   std::move(clock), std::move(data)));
  // commit_locked expects the lock, so it is taken although no other thread can have the object
  // yet. m_data is passed by value: the copy is written, then moved back.
  if (read->rewrite) {
    // The next start must find what this one shows; a failure is logged by the write itself.
    std::lock_guard lock(registry->m_mutex);
    (void)registry->commit_locked(registry->m_data);
  }
  return registry;
}

// An empty clock is replaced by system_clock_ns, so m_clock can be called without a check.
Registry::Registry(std::filesystem::path registry_file, std::filesystem::path worktrees_dir,
                   std::filesystem::path quick_chats_dir, NanoClock clock, RegistryData data)
    : m_path(std::move(registry_file)),
      m_worktrees_dir(std::move(worktrees_dir)),
      m_quick_chats_dir(std::move(quick_chats_dir)),
      m_clock(clock ? std::move(clock) : NanoClock(system_clock_ns)),
      m_data(std::move(data)) {}

RegistryData Registry::snapshot() const {
  std::lock_guard lock(m_mutex);
  return m_data;
}

support::Status Registry::commit_locked(RegistryData next) {
  std::error_code ec;
  // A bare file name has no parent to create. The error code is dropped because a folder that
  // could not be made shows up as the failure of the write below.
  if (m_path.has_parent_path()) std::filesystem::create_directories(m_path.parent_path(), ec);
  // Mode 0600 limits reading and writing to the file's owner.
  auto written = support::write_stored_file(m_path, encode_registry(next), 0600);
  if (!written) {
    logx::log(kLogTag, "write failed: " + written.error().text);
    return written;
  }
  // Must come after the write: an early return above leaves the old records in place. Pointers
  // from find_workspace are no longer usable after this.
  m_data = std::move(next);
  return {};
}

// An unknown id is not reported: the view then holds a default Project with an empty id, so
// callers have to check the id first. Working on the data passed in, it can also describe a copy
// not yet committed.
ProjectView Registry::view_of(const RegistryData& data, const std::string& project_id) {
  ProjectView view;
  for (const Project& p : data.projects) {
    if (p.id == project_id) {
      view.project = p;
      break;
    }
  }
  for (const Workspace& ws : data.workspaces) {
    if (ws.project_id == project_id) view.workspaces.push_back(ws);
  }
  return view;
}

// The result points into m_data and is good only while the lock is held and nothing has been
// committed.
Workspace* Registry::find_workspace(const std::string& workspace_id) {
  for (Workspace& ws : m_data.workspaces) {
    if (ws.id == workspace_id) return &ws;
  }
  return nullptr;
}

const Workspace* Registry::find_workspace(const std::string& workspace_id) const {
  for (const Workspace& ws : m_data.workspaces) {
    if (ws.id == workspace_id) return &ws;
  }
  return nullptr;
}

std::optional<std::string> Registry::root_of(const Workspace& ws) const {
  if (ws.kind != WorkspaceKind::Worktree) return ws.path;
  for (const Project& p : m_data.projects) {
    if (p.id == ws.project_id) return p.root_path;
  }
  return std::nullopt;
}

// Takes the lock itself, so the caller must not hold it. Ids are not checked for duplicates;
// lookups stop at the first match, so a second record with the same id would never be found.
support::Status Registry::append_workspace(const Workspace& ws) {
  std::lock_guard lock(m_mutex);
  RegistryData next = m_data;
  next.workspaces.push_back(ws);
  return commit_locked(std::move(next));
}

// Settings.

support::Status Registry::set_autofix_mode(const std::string& workspace_id, AutofixMode mode) {
  return set_field(workspace_id, &Workspace::autofix_mode, mode, Rewrite::Always);
}

support::Status Registry::set_workspace_pr(const std::string& workspace_id,
                                           const std::optional<git::PrStatus>& pr) {
  return set_field(workspace_id, &Workspace::pr, pr, Rewrite::IfChanged);
}

support::Status Registry::clear_init_prompt(const std::string& workspace_id) {
  // std::nullopt converts here because set_field deduces T from the member pointer alone.
  return set_field(workspace_id, &Workspace::init_prompt, std::nullopt, Rewrite::IfChanged);
}

support::Status Registry::set_workspace_model(const std::string& workspace_id,
                                              const std::optional<std::string>& model) {
  return set_field(workspace_id, &Workspace::model, model, Rewrite::IfChanged);
}

support::Status Registry::set_workspace_effort(const std::string& workspace_id,
                                               const std::optional<std::string>& effort) {
  return set_field(workspace_id, &Workspace::effort, effort, Rewrite::IfChanged);
}

support::Status Registry::set_workspace_branch(const std::string& workspace_id,
                                               const std::string& branch) {
  // An empty branch is stored as a present, empty text, not as an absent one; this setter cannot
  // clear the field.
  return set_field(workspace_id, &Workspace::branch, branch, Rewrite::IfChanged);
}

// Lookups.

std::vector<Workspace> Registry::all_workspaces() const {
  std::lock_guard lock(m_mutex);
  return m_data.workspaces;
}

std::optional<std::string> Registry::workspace_path(const std::string& workspace_id) const {
  std::lock_guard lock(m_mutex);
  const Workspace* ws = find_workspace(workspace_id);
  if (!ws) return std::nullopt;
  return ws->path;
}

std::optional<std::string> Registry::workspace_model(const std::string& workspace_id) const {
  std::lock_guard lock(m_mutex);
  const Workspace* ws = find_workspace(workspace_id);
  if (!ws) return std::nullopt;
  // None can mean an unknown workspace or one without a model; the caller cannot tell which.
  return ws->model;
}

std::optional<std::string> Registry::workspace_effort(const std::string& workspace_id) const {
  std::lock_guard lock(m_mutex);
  const Workspace* ws = find_workspace(workspace_id);
  if (!ws) return std::nullopt;
  return ws->effort;
}

// Both values are copied under one lock, so they belong to the same state; two separate lookups
// could have a change between them.
std::optional<std::pair<Workspace, std::string>> Registry::workspace_with_root(
    const std::string& workspace_id) const {
  std::lock_guard lock(m_mutex);
  const Workspace* ws = find_workspace(workspace_id);
  if (!ws) return std::nullopt;
  auto root = root_of(*ws);
  if (!root) return std::nullopt;
  return std::pair{*ws, std::move(*root)};
}

std::optional<std::string> Registry::workspace_project_root(const std::string& workspace_id) const {
  std::lock_guard lock(m_mutex);
  const Workspace* ws = find_workspace(workspace_id);
  if (!ws) return std::nullopt;
  return root_of(*ws);
}

}  // namespace project
