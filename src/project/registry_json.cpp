#include "project/registry_json.h"

#include <array>
#include <span>

namespace project {
namespace {

template <class T>
support::Json optional_json(const std::optional<T>& value) {
  if (!value) return nullptr;
  return support::Json(*value);
}

}  // namespace

std::string_view to_text(WorkspaceKind kind) {
  switch (kind) {
    case WorkspaceKind::Base:
      return "Base";
    case WorkspaceKind::Worktree:
      return "Worktree";
    case WorkspaceKind::QuickChat:
      return "QuickChat";
  }
  return "Base";
}

std::string_view to_text(AutofixMode mode) {
  switch (mode) {
    case AutofixMode::Off:
      return "off";
    case AutofixMode::Auto:
      return "auto";
    case AutofixMode::Super:
      return "super";
  }
  return "off";
}

void to_json(support::Json& j, WorkspaceKind kind) { j = std::string(to_text(kind)); }

void to_json(support::Json& j, AutofixMode mode) { j = std::string(to_text(mode)); }

void to_json(support::Json& j, const ProjectPrompts& prompts) {
  j = support::Json::object();
  j["init_workspace"] = optional_json(prompts.init_workspace);
  j["commit"] = optional_json(prompts.commit);
  j["merge"] = optional_json(prompts.merge);
  j["push"] = optional_json(prompts.push);
  j["create_pr"] = optional_json(prompts.create_pr);
}

void to_json(support::Json& j, const Project& project) {
  j = support::Json::object();
  j["id"] = project.id;
  j["name"] = project.name;
  j["root_path"] = project.root_path;
  j["default_branch"] = optional_json(project.default_branch);
  j["default_model_key"] = optional_json(project.default_model_key);
  j["prompts"] = project.prompts;
  j["account_id"] = optional_json(project.account_id);
}

void to_json(support::Json& j, const Workspace& ws) {
  j = support::Json::object();
  j["id"] = ws.id;
  j["project_id"] = ws.project_id;
  j["kind"] = ws.kind;
  j["path"] = ws.path;
  j["branch"] = optional_json(ws.branch);
  j["name"] = optional_json(ws.name);
  j["base_branch"] = optional_json(ws.base_branch);
  j["init_prompt"] = optional_json(ws.init_prompt);
  j["autofix_mode"] = ws.autofix_mode;
  j["session_id"] = optional_json(ws.session_id);
  j["model"] = optional_json(ws.model);
  j["effort"] = optional_json(ws.effort);
  j["pr_number"] = optional_json(ws.pr_number);
  j["pr_url"] = optional_json(ws.pr_url);
  j["pr_head_repo"] = optional_json(ws.pr_head_repo);
  j["pr_is_fork"] = ws.pr_is_fork;
  j["pr"] = optional_json(ws.pr);
}

void to_json(support::Json& j, const ProjectView& view) {
  to_json(j, view.project);
  support::Json workspaces = support::Json::array();
  for (const Workspace& ws : view.workspaces) workspaces.push_back(ws);
  j["workspaces"] = std::move(workspaces);
}

void to_json(support::Json& j, const RegistryData& data) {
  j = support::Json::object();
  support::Json projects = support::Json::array();
  for (const Project& p : data.projects) projects.push_back(p);
  support::Json workspaces = support::Json::array();
  for (const Workspace& ws : data.workspaces) workspaces.push_back(ws);
  j["projects"] = std::move(projects);
  j["workspaces"] = std::move(workspaces);
}

std::string encode_registry(const RegistryData& data) { return support::to_pretty(data); }

// --- reading ---------------------------------------------------------------------------------

namespace {

constexpr std::array<std::string_view, 3> kKindNames = {"Base", "Worktree", "QuickChat"};
constexpr std::array<std::string_view, 3> kModeNames = {"off", "auto", "super"};

// A record given either as an object (keys in any order) or as an array of its values in field
// order, the way serde reads a derived struct. In the array form the first `required_in_seq`
// values must be there; values past the last field are an error.
support::Status read_record(const support::JsonValue& v, std::string_view expected,
                            std::span<const support::FieldRule> rules, size_t required_in_seq) {
  if (v.kind() != support::JsonNode::Kind::Array) return support::read_object(v, expected, rules);
  size_t count = 0;
  auto ok = v.for_each_item([&](const support::JsonValue& item) -> support::Status {
    if (count >= rules.size()) {
      // Read from text, the parser meets the extra value; a built value (a command argument)
      // knows its length instead.
      if (v.origin() == support::JsonOrigin::Built) {
        return support::fail("invalid length " + std::to_string(v.node().items.size()) +
                             ", expected fewer elements in array");
      }
      return support::fail(item.with_position("trailing characters", item.node().begin));
    }
    return rules[count++].read(item);
  });
  if (!ok) return ok;
  if (count < required_in_seq) {
    return support::fail(v.error("invalid length " + std::to_string(count) + ", expected " +
                                 std::string(expected) + " with " + std::to_string(rules.size()) +
                                 " elements"));
  }
  return {};
}

template <class T, class F>
support::FieldRule defaulted(std::string_view key, T& out, F read) {
  return support::field(key, out, std::move(read)).or_default();
}

}  // namespace

support::Result<WorkspaceKind> read_workspace_kind(const support::JsonValue& v) {
  auto index = v.read_enum(kKindNames);
  if (!index) return support::fail(index.error());
  return static_cast<WorkspaceKind>(*index);
}

support::Result<AutofixMode> read_autofix_mode(const support::JsonValue& v) {
  auto index = v.read_enum(kModeNames);
  if (!index) return support::fail(index.error());
  return static_cast<AutofixMode>(*index);
}

support::Result<ProjectPrompts> read_prompts(const support::JsonValue& v) {
  ProjectPrompts p;
  const std::array rules = {
      support::field("init_workspace", p.init_workspace),
      support::field("commit", p.commit),
      support::field("merge", p.merge),
      support::field("push", p.push),
      support::field("create_pr", p.create_pr),
  };
  if (auto ok = read_record(v, "struct ProjectPrompts", rules, rules.size()); !ok) {
    return support::fail(ok.error());
  }
  return p;
}

support::Result<Project> read_project(const support::JsonValue& v) {
  Project p;
  const std::array rules = {
      support::field("id", p.id),
      support::field("name", p.name),
      support::field("root_path", p.root_path),
      support::field("default_branch", p.default_branch),
      support::field("default_model_key", p.default_model_key),
      support::field("prompts", p.prompts, read_prompts),
      support::field("account_id", p.account_id),
  };
  if (auto ok = read_record(v, "struct Project", rules, 6); !ok) return support::fail(ok.error());
  return p;
}

support::Result<Workspace> read_workspace(const support::JsonValue& v) {
  Workspace ws;
  const std::array rules = {
      support::field("id", ws.id),
      support::field("project_id", ws.project_id),
      support::field("kind", ws.kind, read_workspace_kind),
      support::field("path", ws.path),
      support::field("branch", ws.branch),
      support::field("name", ws.name),
      support::field("base_branch", ws.base_branch),
      support::field("init_prompt", ws.init_prompt),
      defaulted("autofix_mode", ws.autofix_mode, read_autofix_mode),
      support::field("session_id", ws.session_id),
      support::field("model", ws.model),
      support::field("effort", ws.effort),
      support::field("pr_number", ws.pr_number),
      support::field("pr_url", ws.pr_url),
      support::field("pr_head_repo", ws.pr_head_repo),
      defaulted("pr_is_fork", ws.pr_is_fork,
                [](const support::JsonValue& item) { return item.read_bool(); }),
      support::field("pr", ws.pr, git::read_pr_status),
  };
  if (auto ok = read_record(v, "struct Workspace", rules, 5); !ok) {
    return support::fail(ok.error());
  }
  return ws;
}

support::Result<RegistryData> read_registry_data(const support::JsonValue& v) {
  RegistryData data;
  const std::array rules = {
      support::field("projects", data.projects, read_project),
      support::field("workspaces", data.workspaces, read_workspace),
  };
  if (auto ok = read_record(v, "struct RegistryData", rules, rules.size()); !ok) {
    return support::fail(ok.error());
  }
  return data;
}

support::Result<RegistryData> decode_registry(std::string_view text) {
  return support::read_json(text, read_registry_data);
}

support::Result<RegistryFile> decode_registry_file(std::string_view text) {
  return support::read_json(text, [](const support::JsonValue& v) -> support::Result<RegistryFile> {
    RegistryFile file;
    const std::array rules = {
        support::field("projects", file.data.projects,
                       [&file](const support::JsonValue& list) {
                         return list.read_each_readable<Project>("project", read_project,
                                                                 file.left_out);
                       }),
        support::field("workspaces", file.data.workspaces,
                       [&file](const support::JsonValue& list) {
                         return list.read_each_readable<Workspace>("workspace", read_workspace,
                                                                   file.left_out);
                       }),
    };
    if (auto ok = read_record(v, "struct RegistryData", rules, rules.size()); !ok) {
      return support::fail(ok.error());
    }
    return file;
  });
}

support::Result<ProjectUpdate> read_project_update(const support::JsonValue& v) {
  ProjectUpdate u;
  const std::array rules = {
      support::field("name", u.name),
      support::field("default_branch", u.default_branch),
      support::field("default_model_key", u.default_model_key),
      support::field("prompts", u.prompts, read_prompts),
      support::field("account_id", u.account_id),
  };
  // As a command argument the update is a record by key only, never the array form stored
  // records may take.
  if (auto ok = support::read_object(v, "struct ProjectUpdate", rules); !ok) {
    return support::fail(ok.error());
  }
  return u;
}

support::Result<ProjectUpdate> decode_project_update(const support::Json& value) {
  support::JsonTree tree(value);
  return read_project_update(tree.root());
}

support::Result<AutofixMode> decode_autofix_mode(const support::Json& value) {
  support::JsonTree tree(value);
  return read_autofix_mode(tree.root());
}

}  // namespace project
