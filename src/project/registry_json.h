// JSON forms of the registry's records, shared by registry.json (pretty) and the command results
// (compact): every field is written, in declaration order, an absent optional as null. Each
// record's field list below serves its reader and its writers alike.
//
// Readers are strict: keys in any order, unknown keys skipped, a repeated key, a wrong type or an
// unknown enumeration text is an error whose message is the JSON reader's. A stored record may
// also be a JSON array of its values in field order. Pure; callable from any thread.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "project/records.h"
#include "support/json/json.h"
#include "support/json/reader.h"
#include "support/json/record.h"
#include "support/result.h"

namespace project {

constexpr auto json_fields(std::type_identity<ProjectPrompts>) {
  return support::record<ProjectPrompts>("struct ProjectPrompts")
      .member("init_workspace", &ProjectPrompts::init_workspace)
      .member("commit", &ProjectPrompts::commit)
      .member("merge", &ProjectPrompts::merge)
      .member("push", &ProjectPrompts::push)
      .member("create_pr", &ProjectPrompts::create_pr)
      .also_as_sequence(5);
}

constexpr auto json_fields(std::type_identity<Project>) {
  return support::record<Project>("struct Project")
      .member("id", &Project::id)
      .member("name", &Project::name)
      .member("root_path", &Project::root_path)
      .member("default_branch", &Project::default_branch)
      .member("default_model_key", &Project::default_model_key)
      .member("prompts", &Project::prompts)
      .member("account_id", &Project::account_id)
      .also_as_sequence(6);
}

constexpr auto json_fields(std::type_identity<Workspace>) {
  return support::record<Workspace>("struct Workspace")
      .member("id", &Workspace::id)
      .member("project_id", &Workspace::project_id)
      .member("kind", &Workspace::kind)
      .member("path", &Workspace::path)
      .member("branch", &Workspace::branch)
      .member("name", &Workspace::name)
      .member("base_branch", &Workspace::base_branch)
      .member("init_prompt", &Workspace::init_prompt)
      .defaulted("autofix_mode", &Workspace::autofix_mode)
      .member("session_id", &Workspace::session_id)
      .member("model", &Workspace::model)
      .member("effort", &Workspace::effort)
      .member("pr_number", &Workspace::pr_number)
      .member("pr_url", &Workspace::pr_url)
      .member("pr_head_repo", &Workspace::pr_head_repo)
      .defaulted("pr_is_fork", &Workspace::pr_is_fork)
      .member("pr", &Workspace::pr)
      .also_as_sequence(5);
}

constexpr auto json_fields(std::type_identity<RegistryData>) {
  return support::record<RegistryData>("struct RegistryData")
      .member("projects", &RegistryData::projects)
      .member("workspaces", &RegistryData::workspaces)
      .also_as_sequence(2);
}

// Read by key only: as a command argument the update is never the array form stored records may
// take.
constexpr auto json_fields(std::type_identity<ProjectUpdate>) {
  return support::record<ProjectUpdate>("struct ProjectUpdate")
      .member("name", &ProjectUpdate::name)
      .member("default_branch", &ProjectUpdate::default_branch)
      .member("default_model_key", &ProjectUpdate::default_model_key)
      .member("prompts", &ProjectUpdate::prompts)
      .member("account_id", &ProjectUpdate::account_id);
}

// to_json(record), `support::Json j = record;` for the records above.
using support::to_json;

// The project's fields, then "workspaces".
void to_json(support::Json& j, const ProjectView& view);

// The bytes of registry.json: the pretty form, no final line break.
std::string encode_registry(const RegistryData& data);

// The whole content of registry.json: exactly one JSON value, only blanks after it.
[[nodiscard]] support::Result<RegistryData> decode_registry(std::string_view text);

// registry.json as the registry reads it at start: as decode_registry, except that a project or
// a workspace that is whole JSON but no record of its kind (a workspace of an unknown kind, one
// without its path) is left out alone, told as "workspace 3 (<the reader's text>)", numbered from
// 1 in its list. Broken or cut-short text still fails the whole file.
struct RegistryFile {
  RegistryData data;
  std::vector<std::string> left_out;
};
[[nodiscard]] support::Result<RegistryFile> decode_registry_file(std::string_view text);

// Command arguments as the dispatcher holds them: the `update` argument of update_project and
// the `mode` argument of set_autofix_mode.
[[nodiscard]] support::Result<ProjectUpdate> decode_project_update(const support::Json& value);
[[nodiscard]] support::Result<AutofixMode> decode_autofix_mode(const support::Json& value);

}  // namespace project
