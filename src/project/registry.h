// The registry service: every registered project and workspace, kept in registry.json.
//
// One instance for the life of the process, shared by commands, the watcher, the supervisor and
// the chat manager; every member function may be called from any thread. One lock (`m_mutex`)
// guards all records. An operation that changes them rewrites registry.json before it releases
// the lock, so writes happen in the order of the changes and never interleave. Project
// registration keeps the lock across its few git runs; workspace creation, removal and branch
// renaming run git and touch folders without it, taking it only to read what they need and to
// record the result. Reads return copies, never references into the records.
//
// Every write of registry.json also leaves its second whole copy, registry.json.bak, once the file
// is in place, for the start that finds the file damaged.
//
// Errors are the sentence the page shows ("unknown project", or git's own text). A failure to
// write registry.json ("failed to write .../registry.json: Too many open files") fails the
// operation with that text and leaves the records as they were, as the file still holds them:
// a change that is not stored is never reported as made.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "git/pr_status.h"
#include "git/repository.h"
#include "project/codename.h"
#include "project/records.h"
#include "support/result.h"
#include "support/startup_notices.h"

namespace project {

class Registry {
 public:
  // Reads registry.json once (see support/stored_file.h). A missing file gives an empty registry.
  // A damaged one is kept aside (registry.json.bad-<ms>) and its copy, registry.json.bak, loaded
  // instead; a project or workspace that cannot be read is left out alone while the rest loads.
  // What was set aside is said in one notice added to `notices`, and the file is then written
  // again from what was loaded. Fails only when registry.json or its copy cannot be read at all
  // ("cannot read .../registry.json: Permission denied"), having moved nothing. Creates no folder.
  // `clock` draws the codenames of new worktrees and quick chats; it is called outside the lock,
  // from any thread.
  [[nodiscard]] static support::Result<std::unique_ptr<Registry>> load(
      std::filesystem::path registry_file, std::filesystem::path worktrees_dir,
      std::filesystem::path quick_chats_dir, support::StartupNotices* notices = nullptr,
      NanoClock clock = system_clock_ns);

  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  const std::filesystem::path& path() const { return m_path; }
  const std::filesystem::path& worktrees_dir() const { return m_worktrees_dir; }
  const std::filesystem::path& quick_chats_dir() const { return m_quick_chats_dir; }

  // A copy of all records.
  RegistryData snapshot() const;

  // Projects.

  // Registers the repository at `folder` (any path resolving to it) with its base workspace, or
  // returns the already registered project unchanged. "cannot access path: {}",
  // "selected folder is not a git repository".
  [[nodiscard]] support::Result<ProjectView> add_project(const std::string& folder);
  // "unknown project". Always rewrites registry.json.
  [[nodiscard]] support::Result<ProjectView> update_project(const std::string& project_id,
                                                            const ProjectUpdate& update);
  // Drops the project and its workspaces from the registry; nothing on disk is touched.
  [[nodiscard]] support::Status remove_project(const std::string& project_id);
  std::vector<ProjectView> list() const;
  // "unknown project".
  [[nodiscard]] support::Result<ProjectPrompts> prompts(const std::string& project_id) const;
  std::optional<std::string> project_account_id(const std::string& project_id) const;
  std::optional<std::string> repo_root(const std::string& project_id) const;
  // The root's local branches, current first; "unknown project" or git's error.
  [[nodiscard]] support::Result<std::vector<std::string>> branches(
      const std::string& project_id) const;

  // Workspaces: creation and removal.

  // A worktree on a new codename branch started at `base_branch` (the root's current branch when
  // none or empty). "unknown project", "cannot determine base branch", or git's error. A creation
  // that fails after it made something (the folders, the branch, the worktree) removes what it
  // made; a branch or a path that was there before is left alone. The same for a pull request's.
  [[nodiscard]] support::Result<Workspace> create_workspace(
      const std::string& project_id, const std::optional<std::string>& base_branch,
      const std::optional<std::string>& init_prompt);
  // A scratch folder under the quick-chats folder. "cannot create scratch directory: {}".
  [[nodiscard]] support::Result<Workspace> create_quick_chat(
      const std::optional<std::string>& init_prompt);
  // A worktree on branch pr-<n> fetched from origin. "unknown project",
  // "invalid pull request number: {}", "a workspace for PR #{} already exists", or git's error.
  [[nodiscard]] support::Result<Workspace> create_workspace_from_pr(const std::string& project_id,
                                                                    const PrCheckout& checkout);
  // Removes the worktree (git), the quick-chat folder (only inside the quick-chats folder) or,
  // for a base workspace, nothing on disk; then drops the record. "unknown workspace",
  // "unknown project", or git's error (the record is then kept).
  [[nodiscard]] support::Status remove_workspace(const std::string& workspace_id, git::Force force);

  // Renames.

  // Always rewrites registry.json, also for an unknown id.
  [[nodiscard]] support::Status rename_workspace(const std::string& workspace_id,
                                                 const std::string& name);
  // Renames a worktree's branch after the chat title when that is due: the new name, none when no
  // rename was due, or "unknown workspace" / git's error.
  [[nodiscard]] support::Result<std::optional<std::string>> rename_branch_for_title(
      const std::string& workspace_id, const std::string& title);

  // Per-workspace settings. An unknown id changes nothing; the file is rewritten only when a value
  // changed, except for set_autofix_mode, which always rewrites it.
  [[nodiscard]] support::Status set_autofix_mode(const std::string& workspace_id, AutofixMode mode);
  [[nodiscard]] support::Status set_workspace_pr(const std::string& workspace_id,
                                                 const std::optional<git::PrStatus>& pr);
  [[nodiscard]] support::Status clear_init_prompt(const std::string& workspace_id);
  [[nodiscard]] support::Status set_workspace_model(const std::string& workspace_id,
                                                    const std::optional<std::string>& model);
  [[nodiscard]] support::Status set_workspace_effort(const std::string& workspace_id,
                                                     const std::optional<std::string>& effort);
  [[nodiscard]] support::Status set_workspace_branch(const std::string& workspace_id,
                                                     const std::string& branch);

  // Lookups. The repository root of a worktree is its project's root_path (none when the project
  // is gone); of a base workspace or quick chat, its own folder.
  std::vector<Workspace> all_workspaces() const;
  std::optional<std::string> workspace_path(const std::string& workspace_id) const;
  std::optional<std::string> workspace_model(const std::string& workspace_id) const;
  std::optional<std::string> workspace_effort(const std::string& workspace_id) const;
  std::optional<std::pair<Workspace, std::string>> workspace_with_root(
      const std::string& workspace_id) const;
  std::optional<std::string> workspace_project_root(const std::string& workspace_id) const;

 private:
  Registry(std::filesystem::path registry_file, std::filesystem::path worktrees_dir,
           std::filesystem::path quick_chats_dir, NanoClock clock, RegistryData data);

  // Both expect m_mutex held. commit_locked writes `next` and makes it the records; when the
  // write fails the records stay as they are.
  [[nodiscard]] support::Status commit_locked(RegistryData next);
  static ProjectView view_of(const RegistryData& data, const std::string& project_id);
  Workspace* find_workspace(const std::string& workspace_id);  // m_mutex held
  // The workspace `id` of a copy of the records, or null.
  static Workspace* workspace_in(RegistryData& data, const std::string& id);
  const Workspace* find_workspace(const std::string& workspace_id) const;
  std::optional<std::string> root_of(const Workspace& ws) const;  // m_mutex held

  [[nodiscard]] support::Status append_workspace(const Workspace& ws);

  enum class Rewrite { IfChanged, Always };
  // Sets one field of the workspace `workspace_id` and commits the records: with IfChanged only
  // when the value differs from the stored one (an unknown id changes nothing), with Always in
  // any case, also for an unknown id.
  template <class T>
  [[nodiscard]] support::Status set_field(const std::string& workspace_id, T Workspace::*field,
                                          std::type_identity_t<T> value, Rewrite rewrite);

  const std::filesystem::path m_path;
  const std::filesystem::path m_worktrees_dir;
  const std::filesystem::path m_quick_chats_dir;
  const NanoClock m_clock;

  mutable std::mutex m_mutex;
  RegistryData m_data;  // guarded by m_mutex
};

template <class T>
support::Status Registry::set_field(const std::string& workspace_id, T Workspace::*field,
                                    std::type_identity_t<T> value, Rewrite rewrite) {
  std::lock_guard lock(m_mutex);
  const Workspace* found = find_workspace(workspace_id);
  if (rewrite == Rewrite::IfChanged && (found == nullptr || found->*field == value)) return {};
  RegistryData next = m_data;
  if (found != nullptr) workspace_in(next, workspace_id)->*field = std::move(value);
  return commit_locked(std::move(next));
}

}  // namespace project
