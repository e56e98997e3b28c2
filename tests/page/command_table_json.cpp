// Prints the command table as JSON, its commands and its shell operations apart, for the page's
// unit tests: they hold the page's CoreApi to what the core itself dispatches, not to the text of
// its source.
//
//   {"commands": [{"name": "add_project", "args": [{"key": "path", "kind": "Text"}]}, ...],
//    "shellOperations": [{"name": "shell:open_link", "args": [{"key": "url", ...}]}, ...]}
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "commands/command_table.h"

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
  auto operations = nlohmann::json::array();
  for (const auto& row : commands::command_table()) {
    auto args = nlohmann::json::array();
    for (const auto& arg : row.args)
      args.push_back({{"key", arg.key}, {"kind", kind_name(arg.kind)}});
    (commands::is_shell_operation(row) ? operations : listed)
        .push_back({{"name", row.name}, {"args", args}});
  }
  const std::string out =
      nlohmann::json{{"commands", listed}, {"shellOperations", operations}}.dump() + "\n";
  return std::fputs(out.c_str(), stdout) < 0 ? 1 : 0;
}
