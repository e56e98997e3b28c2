/*
 * Turns the registry's records into JSON text and back, with names and order taken from the
 * header's field lists. Stored text can be read as one record that fails as a whole, or list by
 * list with unreadable entries set aside. Command arguments arrive already parsed and are wrapped
 * in a JsonTree so that the same readers serve them.
 */
#include "project/registry_json.h"

#include <array>

namespace project {

void to_json(support::Json& j, const ProjectView& view) {
  // This assignment replaces all of j, so it has to come before the workspaces are added.
  j = to_json(view.project);
  j["workspaces"] = to_json(view.workspaces);
}

std::string encode_registry(const RegistryData& data) { return support::to_pretty(to_json(data)); }

support::Result<RegistryData> decode_registry(std::string_view text) {
  return support::read_json(text, support::read_as<RegistryData>);
}

support::Result<RegistryFile> decode_registry_file(std::string_view text) {
  return support::read_json(text, [](const support::JsonValue& v) -> support::Result<RegistryFile> {
    RegistryFile file;
    // RegistryData's two lists, each record of them read on its own.
    const std::array rules = {
        support::field("projects", file.data.projects,
                       [&file](const support::JsonValue& list) {
                         return list.read_each_readable<Project>(
                             "project", support::read_as<Project>, file.left_out);
                       }),
        support::field("workspaces", file.data.workspaces,
                       [&file](const support::JsonValue& list) {
                         return list.read_each_readable<Workspace>(
                             "workspace", support::read_as<Workspace>, file.left_out);
                       }),
    };
    // The rules refer to file, so this call fills both lists and left_out. If it fails, the partly
    // filled file is dropped.
    if (auto ok = support::read_struct(v, "struct RegistryData", rules, rules.size()); !ok) {
      return support::fail(ok.error());
    }
    return file;
  });
}

support::Result<ProjectUpdate> decode_project_update(const support::Json& value) {
  support::JsonTree tree(value);
  return support::read_as<ProjectUpdate>(tree.root());
}

support::Result<AutofixMode> decode_autofix_mode(const support::Json& value) {
  support::JsonTree tree(value);
  return support::read_as<AutofixMode>(tree.root());
}

}  // namespace project
