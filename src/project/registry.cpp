#include "project/registry.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "project/ids.h"
#include "project/registry_json.h"
#include "support/atomic_file.h"
#include "support/log.h"
#include "support/unicode.h"

namespace project {
namespace {

constexpr std::string_view kLogTag = "registry";

enum class ReadOutcome { Missing, Failed, Read };

ReadOutcome read_whole_file(const std::filesystem::path& path, std::string& out,
                            std::string& reason) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    int err = errno;
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
      return ReadOutcome::Missing;
    }
    reason = std::strerror(err);
    return ReadOutcome::Failed;
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) {
    reason = "read error";
    return ReadOutcome::Failed;
  }
  out = std::move(buffer).str();
  return ReadOutcome::Read;
}

// Keeps an unusable registry.json for the user instead of letting the next write replace it.
void set_aside(const std::filesystem::path& path, const std::string& reason) {
  auto moved = support::move_aside_bad(path);
  std::string message = "registry.json unusable, starting empty; ";
  if (moved) {
    message += "kept as " + path_text(*moved);
  } else {
    message += "could not move it aside";
  }
  logx::log(kLogTag, message + ": " + reason);
}

RegistryData read_registry(const std::filesystem::path& path) {
  std::string text;
  std::string reason;
  switch (read_whole_file(path, text, reason)) {
    case ReadOutcome::Missing:
      return {};
    case ReadOutcome::Failed:
      set_aside(path, reason);
      return {};
    case ReadOutcome::Read:
      break;
  }
  if (!support::is_valid_utf8(text)) {
    set_aside(path, "not UTF-8");
    return {};
  }
  auto data = decode_registry(text);
  if (!data) {
    set_aside(path, data.error());
    return {};
  }
  return std::move(*data);
}

}  // namespace

Workspace* Registry::workspace_in(RegistryData& data, const std::string& id) {
  for (Workspace& ws : data.workspaces) {
    if (ws.id == id) return &ws;
  }
  return nullptr;
}

std::unique_ptr<Registry> Registry::load(std::filesystem::path registry_file,
                                         std::filesystem::path worktrees_dir,
                                         std::filesystem::path quick_chats_dir, NanoClock clock) {
  RegistryData data = read_registry(registry_file);
  return std::unique_ptr<Registry>(new Registry(std::move(registry_file), std::move(worktrees_dir),
                                                std::move(quick_chats_dir), std::move(clock),
                                                std::move(data)));
}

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
  if (m_path.has_parent_path()) std::filesystem::create_directories(m_path.parent_path(), ec);
  auto written = support::write_file_atomic(m_path, encode_registry(next), 0600);
  if (!written) {
    logx::log(kLogTag, "write failed: " + written.error());
    return written;
  }
  m_data = std::move(next);
  return {};
}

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

support::Status Registry::append_workspace(const Workspace& ws) {
  std::lock_guard lock(m_mutex);
  RegistryData next = m_data;
  next.workspaces.push_back(ws);
  return commit_locked(std::move(next));
}

// Settings.

support::Status Registry::set_autofix_mode(const std::string& workspace_id, AutofixMode mode) {
  std::lock_guard lock(m_mutex);
  RegistryData next = m_data;
  if (Workspace* ws = workspace_in(next, workspace_id)) ws->autofix_mode = mode;
  return commit_locked(std::move(next));
}

support::Status Registry::set_workspace_pr(const std::string& workspace_id,
                                           const std::optional<git::PrStatus>& pr) {
  std::lock_guard lock(m_mutex);
  const Workspace* found = find_workspace(workspace_id);
  if (!found || found->pr == pr) return {};
  RegistryData next = m_data;
  workspace_in(next, workspace_id)->pr = pr;
  return commit_locked(std::move(next));
}

support::Status Registry::clear_init_prompt(const std::string& workspace_id) {
  std::lock_guard lock(m_mutex);
  const Workspace* found = find_workspace(workspace_id);
  if (!found || !found->init_prompt) return {};
  RegistryData next = m_data;
  workspace_in(next, workspace_id)->init_prompt.reset();
  return commit_locked(std::move(next));
}

support::Status Registry::set_workspace_model(const std::string& workspace_id,
                                              const std::optional<std::string>& model) {
  std::lock_guard lock(m_mutex);
  const Workspace* found = find_workspace(workspace_id);
  if (!found || found->model == model) return {};
  RegistryData next = m_data;
  workspace_in(next, workspace_id)->model = model;
  return commit_locked(std::move(next));
}

support::Status Registry::set_workspace_effort(const std::string& workspace_id,
                                               const std::optional<std::string>& effort) {
  std::lock_guard lock(m_mutex);
  const Workspace* found = find_workspace(workspace_id);
  if (!found || found->effort == effort) return {};
  RegistryData next = m_data;
  workspace_in(next, workspace_id)->effort = effort;
  return commit_locked(std::move(next));
}

support::Status Registry::set_workspace_branch(const std::string& workspace_id,
                                               const std::string& branch) {
  std::lock_guard lock(m_mutex);
  const Workspace* found = find_workspace(workspace_id);
  if (!found || found->branch == branch) return {};
  RegistryData next = m_data;
  workspace_in(next, workspace_id)->branch = branch;
  return commit_locked(std::move(next));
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
  return ws->model;
}

std::optional<std::string> Registry::workspace_effort(const std::string& workspace_id) const {
  std::lock_guard lock(m_mutex);
  const Workspace* ws = find_workspace(workspace_id);
  if (!ws) return std::nullopt;
  return ws->effort;
}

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
