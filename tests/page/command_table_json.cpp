// Prints the command table and the shell's operations as JSON, for the page's unit tests: they
// hold the page's CoreApi to what the core itself dispatches, not to the text of its source.
//
//   {"commands": [{"name": "add_project", "args": [{"key": "path", "kind": "Text"}]}, ...],
//    "shellOperations": ["shell:show_window", ...]}
#include <cstdio>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/command_table.h"
#include "shell/shell_operations.h"

namespace {

std::string_view kind_name(commands::ArgKind kind) {
  using K = commands::ArgKind;
  switch (kind) {
    case K::Text:
      return "Text";
    case K::OptionalText:
      return "OptionalText";
    case K::Path:
      return "Path";
    case K::OptionalPath:
      return "OptionalPath";
    case K::Integer:
      return "Integer";
    case K::Boolean:
      return "Boolean";
    case K::OptionalJson:
      return "OptionalJson";
    case K::Attachments:
      return "Attachments";
    case K::ProjectUpdate:
      return "ProjectUpdate";
    case K::AutofixMode:
      return "AutofixMode";
  }
  return "";
}

}  // namespace

int main() {
  auto listed = nlohmann::json::array();
  for (const auto& command : commands::command_table()) {
    auto args = nlohmann::json::array();
    for (const auto& arg : command.args)
      args.push_back({{"key", arg.key}, {"kind", kind_name(arg.kind)}});
    listed.push_back({{"name", command.name}, {"args", args}});
  }
  auto operations = nlohmann::json::array();
  for (std::string_view operation : shell::kShellOperations) operations.push_back(operation);
  const std::string out =
      nlohmann::json{{"commands", listed}, {"shellOperations", operations}}.dump() + "\n";
  return std::fputs(out.c_str(), stdout) < 0 ? 1 : 0;
}
