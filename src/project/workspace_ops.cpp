// Workspace creation, removal and renames of the Registry. The git and folder work runs without
// the registry lock; the lock is taken only to read what is needed and to record the result.
#include <initializer_list>
#include <optional>
#include <system_error>
#include <vector>

#include "git/repository.h"
#include "project/branch_name.h"
#include "project/folder_check.h"
#include "project/folder_ops.h"
#include "project/ids.h"
#include "project/os_error.h"
#include "project/registry.h"
#include "support/log.h"

namespace project {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTag = "registry";

// A quick chat's folder is deleted only when it really lies inside the quick-chats folder: a
// stored path with "..", a symbolic link, or a folder that resolves elsewhere is left alone, so a
// tampered registry.json can never make us delete the user's files.
void remove_quick_chat_folder(const fs::path& quick_chats_dir, const std::string& stored) {
  const fs::path path(stored);
  for (const fs::path& piece : path) {
    if (piece == "..") {
      logx::log(kLogTag, "quick chat folder not removed, path has '..': " + stored);
      return;
    }
  }
  if (!detail::is_strictly_inside(quick_chats_dir.lexically_normal(), path.lexically_normal())) {
    logx::log(kLogTag, "quick chat folder not removed, outside quick-chats: " + stored);
    return;
  }
  std::error_code ec;
  fs::file_status status = fs::symlink_status(path, ec);
  if (ec || !fs::exists(status)) return;
  if (fs::is_symlink(status)) {
    logx::log(kLogTag, "quick chat folder not removed, it is a symbolic link: " + stored);
    return;
  }
  fs::path root = fs::canonical(quick_chats_dir, ec);
  if (ec) return;
  fs::path target = fs::canonical(path, ec);
  if (ec) return;
  if (!detail::is_strictly_inside(root, target)) {
    logx::log(kLogTag, "quick chat folder not removed, resolves outside quick-chats: " + stored);
    return;
  }
  fs::remove_all(target, ec);
  if (ec) logx::log(kLogTag, "quick chat folder not fully removed: " + detail::os_error_text(ec));
}

// What a worktree creation has made so far, undone when it fails before the workspace is recorded:
// a worktree that is nobody's would keep its branch, and a later creation would meet both.
struct Made {
  fs::path root;                      // the project's repository
  std::optional<std::string> path;    // the worktree's folder, when nothing was there before
  std::optional<std::string> branch;  // the branch, when the repository had none of that name
  std::vector<fs::path> folders;      // folders above the worktree made for it, outermost first

  // Notes what the creation at `worktree` on `new_branch` will make before it makes anything.
  void before(const fs::path& worktree, const std::string& new_branch,
              std::initializer_list<fs::path> above) {
    std::error_code ec;
    for (const fs::path& dir : above) {
      if (!fs::exists(dir, ec)) folders.push_back(dir);
    }
    if (!fs::exists(fs::symlink_status(worktree, ec))) path = path_text(worktree);
    if (!git::has_local_branch(root, new_branch)) branch = new_branch;
  }

  // Removes the worktree git registered, its folder when git left one, the branch and the
  // folders made for it; each step whatever the one before did, what stays behind logged.
  void undo(const fs::path& worktrees_dir) const {
    if (path) {
      (void)git::remove_worktree(root, *path, git::Force::Yes);
      std::error_code ec;
      const fs::path folder(*path);
      if (fs::exists(fs::symlink_status(folder, ec)) &&
          detail::is_strictly_inside(worktrees_dir.lexically_normal(), folder.lexically_normal())) {
        // A link is removed as a link: nothing it points at is touched.
        fs::remove_all(folder, ec);
        if (ec)
          logx::log(kLogTag, "folder of a failed creation left: " + *path + ": " +
                                 detail::os_error_text(ec));
      }
      (void)git::prune_worktrees(root);
    }
    if (branch && git::has_local_branch(root, *branch)) {
      if (auto gone = git::delete_branch(root, *branch); !gone) {
        logx::log(kLogTag,
                  "branch of a failed creation left: " + *branch + ": " + gone.error().text);
      }
    }
    for (auto dir = folders.rbegin(); dir != folders.rend(); ++dir) {
      std::error_code ec;
      fs::remove(*dir, ec);  // only while empty: another creation may have put its worktree there
    }
  }
};

}  // namespace

support::Result<Workspace> Registry::create_workspace(
    const std::string& project_id, const std::optional<std::string>& base_branch,
    const std::optional<std::string>& init_prompt) {
  auto root = repo_root(project_id);
  if (!root) return support::fail("unknown project");
  if (auto there = check_folder(FolderRole::Project, *root); !there)
    return support::fail(there.error());

  std::optional<std::string> base;
  if (base_branch && !base_branch->empty()) {
    base = base_branch;
  } else {
    if (auto current = git::current_branch(*root)) base = std::move(*current);
  }
  if (!base) return support::fail("cannot determine base branch");

  auto taken = git::list_branches(*root);
  std::string codename = unique_codename(taken ? *taken : std::vector<std::string>{}, m_clock);
  const fs::path folder = m_worktrees_dir / project_id / folder_name(codename);
  std::string path = path_text(folder);

  Made made{.root = *root};
  made.before(folder, codename, {m_worktrees_dir, m_worktrees_dir / project_id});
  // git would create the folders above the worktree world-readable.
  for (const fs::path& dir : {m_worktrees_dir, m_worktrees_dir / project_id}) {
    if (auto ec = detail::make_private_dir(dir)) {
      made.undo(m_worktrees_dir);
      return support::fail("cannot create " + path_text(dir) + ": " + detail::os_error_text(ec));
    }
  }
  // git makes the branch before it checks the worktree out, and keeps it when a later step fails.
  if (auto added = git::add_worktree(*root, path, codename, *base); !added) {
    made.undo(m_worktrees_dir);
    return support::fail(added.error());
  }
  Workspace ws{
      .id = id_for(path),
      .project_id = project_id,
      .kind = WorkspaceKind::Worktree,
      .path = path,
      .branch = codename,
      .base_branch = base,
      .init_prompt = init_prompt,
  };
  if (auto stored = append_workspace(ws); !stored) {
    // Unrecorded, the new worktree would be a folder nobody knows of.
    made.undo(m_worktrees_dir);
    return support::fail(stored.error());
  }
  return ws;
}

support::Result<Workspace> Registry::create_quick_chat(
    const std::optional<std::string>& init_prompt) {
  std::vector<std::string> taken;
  {
    std::lock_guard lock(m_mutex);
    taken = quick_chat_names(m_data.workspaces);
  }
  std::string codename = unique_codename(taken, m_clock);
  fs::path folder = m_quick_chats_dir / codename;
  // Private as the worktrees' folder is: the chats' scratch files are nobody else's to list.
  std::error_code ec = detail::make_private_dir(m_quick_chats_dir);
  if (!ec) fs::create_directories(folder, ec);
  if (ec) return support::fail("cannot create scratch directory: " + detail::os_error_text(ec));

  std::string path = path_text(folder);
  Workspace ws{
      .id = id_for(path),
      .project_id = std::string(kQuickChatProjectId),
      .kind = WorkspaceKind::QuickChat,
      .path = path,
      .init_prompt = init_prompt,
  };
  if (auto stored = append_workspace(ws); !stored) {
    fs::remove(folder, ec);
    return support::fail(stored.error());
  }
  return ws;
}

support::Result<Workspace> Registry::create_workspace_from_pr(const std::string& project_id,
                                                              const PrCheckout& checkout) {
  auto root = repo_root(project_id);
  if (!root) return support::fail("unknown project");
  if (auto there = check_folder(FolderRole::Project, *root); !there)
    return support::fail(there.error());
  if (auto valid = check_pr_number(checkout.number); !valid) return support::fail(valid.error());
  std::string branch = pr_branch_name(checkout.number);
  fs::path folder = m_worktrees_dir / project_id / folder_name(branch);
  std::error_code ec;
  if (fs::exists(folder, ec)) {
    return support::fail("a workspace for PR #" + std::to_string(checkout.number) +
                         " already exists");
  }
  std::string path = path_text(folder);
  Made made{.root = *root};
  made.before(folder, branch, {m_worktrees_dir, m_worktrees_dir / project_id});
  for (const fs::path& dir : {m_worktrees_dir, m_worktrees_dir / project_id}) {
    if (auto ec2 = detail::make_private_dir(dir)) {
      made.undo(m_worktrees_dir);
      return support::fail("cannot create " + path_text(dir) + ": " + detail::os_error_text(ec2));
    }
  }
  if (auto fetched = git::fetch_pr(*root, "origin", checkout.number, branch); !fetched) {
    made.undo(m_worktrees_dir);
    return support::fail(fetched.error());
  }
  if (auto added = git::add_worktree_existing(*root, path, branch); !added) {
    made.undo(m_worktrees_dir);
    return support::fail(added.error());
  }
  Workspace ws{
      .id = id_for(path),
      .project_id = project_id,
      .kind = WorkspaceKind::Worktree,
      .path = path,
      .branch = branch,
      .name = checkout.name,
      .base_branch = checkout.base_branch,
      .pr_number = checkout.number,
      .pr_url = checkout.url,
      .pr_head_repo = checkout.head_repo,
      .pr_is_fork = checkout.is_fork,
  };
  if (auto stored = append_workspace(ws); !stored) {
    made.undo(m_worktrees_dir);
    return support::fail(stored.error());
  }
  return ws;
}

support::Status Registry::remove_workspace(const std::string& workspace_id, git::Force force) {
  std::string project_id;
  WorkspaceKind kind;
  std::string path;
  {
    std::lock_guard lock(m_mutex);
    const Workspace* ws = find_workspace(workspace_id);
    if (!ws) return support::fail("unknown workspace");
    project_id = ws->project_id;
    kind = ws->kind;
    path = ws->path;
  }
  switch (kind) {
    case WorkspaceKind::QuickChat:
      remove_quick_chat_folder(m_quick_chats_dir, path);
      break;
    case WorkspaceKind::Worktree: {
      auto root = repo_root(project_id);
      if (!root) return support::fail("unknown project");
      if (auto removed = git::remove_worktree(*root, path, force); !removed) {
        return support::fail(removed.error());
      }
      break;
    }
    case WorkspaceKind::Base:
      break;
  }
  std::lock_guard lock(m_mutex);
  RegistryData next = m_data;
  std::erase_if(next.workspaces, [&](const Workspace& ws) { return ws.id == workspace_id; });
  return commit_locked(std::move(next));
}

support::Status Registry::rename_workspace(const std::string& workspace_id,
                                           const std::string& name) {
  return set_field(workspace_id, &Workspace::name, name, Rewrite::Always);
}

support::Result<std::optional<std::string>> Registry::rename_branch_for_title(
    const std::string& workspace_id, const std::string& title) {
  WorkspaceKind kind;
  std::string path;
  std::optional<std::string> branch;
  std::optional<int64_t> pr_number;
  std::optional<std::string> project_root;
  {
    std::lock_guard lock(m_mutex);
    const Workspace* ws = find_workspace(workspace_id);
    if (!ws) return support::fail("unknown workspace");
    kind = ws->kind;
    path = ws->path;
    branch = ws->branch;
    pr_number = ws->pr_number;
    project_root = root_of(*ws);
  }
  if (kind != WorkspaceKind::Worktree || pr_number || !branch) return std::nullopt;
  // The branch lives in the project's repository and is renamed from the worktree: git run in
  // either when it is gone can only say it failed to run.
  if (auto there = check_folder(FolderRole::Workspace, path); !there)
    return support::fail(there.error());
  if (project_root) {
    if (auto there = check_folder(FolderRole::Project, *project_root); !there)
      return support::fail(there.error());
  }
  std::vector<std::string> remotes;
  if (auto listed = git::list_remotes(path)) {
    for (const git::RemoteInfo& remote : *listed) remotes.push_back(remote.name);
  }
  std::string renamed = plain_branch_name(sanitize_branch(title), remotes);
  if (renamed.empty() || renamed == *branch) return std::nullopt;
  // A branch already on origin keeps its name: renaming it locally would orphan the remote one.
  if (git::remote_branch_exists(path, *branch)) return std::nullopt;
  if (git::has_branch(path, renamed)) return std::nullopt;
  if (auto moved = git::rename_branch(path, *branch, renamed); !moved) {
    return support::fail(moved.error());
  }
  // Recorded as git names it, so the record and the branch can never drift apart.
  if (auto now = git::current_branch(path); now && !now->empty() && *now != "HEAD") renamed = *now;
  if (auto stored = set_workspace_branch(workspace_id, renamed); !stored) {
    // The branch goes back to the name the file still records.
    (void)git::rename_branch(path, renamed, *branch);
    return support::fail(stored.error());
  }
  return renamed;
}

}  // namespace project
