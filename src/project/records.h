// The registry's records: projects, their workspaces, and the argument records of the project
// and workspace commands. Plain values; copies are deep and independent.
//
// The JSON forms (registry_json.h) write every field in declaration order, so the order of the
// fields below is part of registry.json's format and of the command results.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "git/pr_status.h"
#include "support/json/vocabulary.h"

namespace project {

// A project's instruction texts: the first prompt offered for a new workspace and the turns the
// page sends for committing, merging, pushing and opening a pull request. Stored, not interpreted.
struct ProjectPrompts {
  std::optional<std::string> init_workspace{};
  std::optional<std::string> commit{};
  std::optional<std::string> merge{};
  std::optional<std::string> push{};
  std::optional<std::string> create_pr{};

  bool operator==(const ProjectPrompts&) const = default;
};

// The built-in texts every newly registered project starts with.
ProjectPrompts default_prompts();

struct Project {
  std::string id{};
  std::string name{};
  std::string root_path{};  // canonical
  std::optional<std::string> default_branch{};
  std::optional<std::string> default_model_key{};
  ProjectPrompts prompts{};
  std::optional<std::string> account_id{};  // pinned GitHub account

  bool operator==(const Project&) const = default;
};

enum class WorkspaceKind : uint8_t { Base, Worktree, QuickChat };

enum class AutofixMode : uint8_t { Off, Auto, Super };

// Their texts in registry.json, the command results and the commands' arguments.
constexpr auto json_vocabulary(WorkspaceKind) {
  return support::vocabulary<WorkspaceKind>("Base", "Worktree", "QuickChat");
}
constexpr auto json_vocabulary(AutofixMode) {
  return support::vocabulary<AutofixMode>("off", "auto", "super");
}
using support::to_text;

struct Workspace {
  std::string id{};
  std::string project_id{};  // kQuickChatProjectId for a quick chat
  WorkspaceKind kind = WorkspaceKind::Base;
  std::string path{};
  std::optional<std::string> branch{};
  std::optional<std::string> name{};
  std::optional<std::string> base_branch{};
  std::optional<std::string> init_prompt{};
  AutofixMode autofix_mode = AutofixMode::Off;
  std::optional<std::string> session_id{};  // kept as read; nothing sets it
  std::optional<std::string> model{};
  std::optional<std::string> effort{};
  std::optional<int64_t> pr_number{};
  std::optional<std::string> pr_url{};
  std::optional<std::string> pr_head_repo{};
  bool pr_is_fork = false;
  std::optional<git::PrStatus> pr{};

  bool operator==(const Workspace&) const = default;
};

// A project as a command result: the project's fields, then its workspaces in registry order.
struct ProjectView {
  Project project{};
  std::vector<Workspace> workspaces{};

  bool operator==(const ProjectView&) const = default;
};

// The partial change of update_project; an absent field leaves the stored value alone.
struct ProjectUpdate {
  std::optional<std::string> name{};
  std::optional<std::string> default_branch{};
  std::optional<std::string> default_model_key{};
  std::optional<ProjectPrompts> prompts{};  // replaces all five at once
  std::optional<std::string> account_id{};  // "" unpins the account
};

// What pull-request checkout needs to know of the pull request.
struct PrCheckout {
  std::string name{};  // see pr_workspace_name
  std::string base_branch{};
  std::string url{};
  std::optional<std::string> head_repo{};  // "owner/name", only when not from a fork
  int64_t number = 0;
  bool is_fork = false;
};

struct RegistryData {
  std::vector<Project> projects{};      // registry order; new ones appended
  std::vector<Workspace> workspaces{};  // all projects' and the quick chats', registry order

  bool operator==(const RegistryData&) const = default;
};

}  // namespace project
