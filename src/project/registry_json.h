// JSON forms of the registry's records, shared by registry.json (pretty) and the command results
// (compact): every field is written, in declaration order, an absent optional as null.
//
// Readers are strict: keys in any order, unknown keys skipped, a repeated key, a wrong type or an
// unknown enumeration text is an error whose message is the JSON reader's. A record may also be a
// JSON array of its values in field order. Pure; callable from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "project/records.h"
#include "support/json/json.h"
#include "support/json/reader.h"
#include "support/result.h"

namespace project {

std::string_view to_text(WorkspaceKind kind);
std::string_view to_text(AutofixMode mode);

// Found by nlohmann's ADL, so `support::Json j = view;` works.
void to_json(support::Json& j, WorkspaceKind kind);
void to_json(support::Json& j, AutofixMode mode);
void to_json(support::Json& j, const ProjectPrompts& prompts);
void to_json(support::Json& j, const Project& project);
void to_json(support::Json& j, const Workspace& workspace);
void to_json(support::Json& j, const ProjectView& view);
void to_json(support::Json& j, const RegistryData& data);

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

// Record readers on the strict reader; the expected-type names of their messages are
// "struct RegistryData", "struct Project", "struct ProjectPrompts", "struct Workspace" and
// "struct ProjectUpdate".
[[nodiscard]] support::Result<RegistryData> read_registry_data(const support::JsonValue& v);
[[nodiscard]] support::Result<Project> read_project(const support::JsonValue& v);
[[nodiscard]] support::Result<ProjectPrompts> read_prompts(const support::JsonValue& v);
[[nodiscard]] support::Result<Workspace> read_workspace(const support::JsonValue& v);
[[nodiscard]] support::Result<WorkspaceKind> read_workspace_kind(const support::JsonValue& v);
[[nodiscard]] support::Result<AutofixMode> read_autofix_mode(const support::JsonValue& v);
[[nodiscard]] support::Result<ProjectUpdate> read_project_update(const support::JsonValue& v);

// Command arguments as the dispatcher holds them: the `update` argument of update_project and
// the `mode` argument of set_autofix_mode.
[[nodiscard]] support::Result<ProjectUpdate> decode_project_update(const support::Json& value);
[[nodiscard]] support::Result<AutofixMode> decode_autofix_mode(const support::Json& value);

}  // namespace project
