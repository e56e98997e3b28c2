// Prints the command table, as the core's declarations make it, for the page's unit tests: they
// hold the page to what the core itself dispatches, not to the text of its source.
//
// By default as JSON, its commands and its shell operations apart:
//
//   {"commands": [{"name": "add_project", "args": [{"key": "path", "kind": "Path"}],
//                  "answer": "ProjectView"}, ...],
//    "shellOperations": [{"name": "shell:open_link", "args": [{"key": "url", ...}]}, ...]}
//
// With --typescript, as the page's module of the same table (web/src/core/command-table.ts), whose
// types the page's calls are written against: web.unit fails when the module differs from this.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>

#include "commands/command_table.h"

namespace {

using commands::ArgKind;

std::string_view kind_name(ArgKind kind) {
  switch (kind) {
    case ArgKind::Text:
      return "Text";
    case ArgKind::OptionalText:
      return "OptionalText";
    case ArgKind::Path:
      return "Path";
    case ArgKind::OptionalPath:
      return "OptionalPath";
    case ArgKind::Integer:
      return "Integer";
    case ArgKind::Boolean:
      return "Boolean";
    case ArgKind::OptionalJson:
      return "OptionalJson";
    case ArgKind::Attachments:
      return "Attachments";
    case ArgKind::ProjectUpdate:
      return "ProjectUpdate";
    case ArgKind::AutofixMode:
      return "AutofixMode";
  }
  return "";
}

// What the page sends for each kind; an optional one may also be left out.
struct PageKind {
  ArgKind kind;
  std::string_view type;
  std::string_view meaning;
};

constexpr PageKind kPageKinds[] = {
    {ArgKind::Text, "string", "A text, kept as data."},
    {ArgKind::OptionalText, "string | null", "A text, or none."},
    {ArgKind::Path, "string",
     "A text that becomes a file path, a git argument or a command line: refused with a NUL."},
    {ArgKind::OptionalPath, "string | null", "Such a text, or none."},
    {ArgKind::Integer, "number", "An integer within the signed 64-bit range."},
    {ArgKind::Boolean, "boolean", "True or false."},
    {ArgKind::OptionalJson, "Json | null", "Any value, passed on unread, or none."},
    {ArgKind::Attachments, "Attachment[] | null", "The attachments of a message, or none."},
    {ArgKind::ProjectUpdate, "ProjectUpdate", "A project update."},
    {ArgKind::AutofixMode, "AutofixMode", "\"off\", \"auto\" or \"super\"."},
};

bool is_optional(ArgKind kind) {
  return kind == ArgKind::OptionalText || kind == ArgKind::OptionalPath ||
         kind == ArgKind::OptionalJson || kind == ArgKind::Attachments;
}

// The page's record names a text of types uses ("ProjectView[] | null" uses ProjectView).
void add_names(std::set<std::string>& names, std::string_view types) {
  static const std::set<std::string> kBuiltIn = {"Record"};
  std::string word;
  auto flush = [&] {
    if (!word.empty() && word[0] >= 'A' && word[0] <= 'Z' && !kBuiltIn.contains(word))
      names.insert(word);
    word.clear();
  };
  for (char c : types) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')
      word += c;
    else
      flush();
  }
  flush();
}

std::string typescript() {
  std::set<std::string> names;
  for (const PageKind& kind : kPageKinds) add_names(names, kind.type);
  std::string rows;
  for (const auto& row : commands::command_table()) {
    add_names(names, row.answer);
    rows += "  \"" + std::string(row.name) + "\": {\n    args: ";
    if (row.args.empty()) {
      rows += "Record<never, never>";
    } else {
      rows += "{\n";
      for (const auto& arg : row.args) {
        rows += "      " + std::string(arg.key) + (is_optional(arg.kind) ? "?: " : ": ");
        rows += "ArgKinds[\"" + std::string(kind_name(arg.kind)) + "\"];\n";
      }
      rows += "    }";
    }
    rows += ";\n    answer: " + std::string(row.answer) + ";\n  };\n";
  }
  std::string out =
      "// The core's commands and the shell's operations as the core declares them\n"
      "// (src/commands/command_list.h): each one's arguments with their kinds, and its answer.\n"
      "// Made by the core's listing, never by hand:\n"
      "//   build/tests/page/command_table_json --typescript > web/src/core/command-table.ts\n"
      "// web.unit fails when this file differs from what the core declares.\n"
      "import type {\n";
  for (const std::string& name : names) out += "  " + name + ",\n";
  out += "} from \"./types\";\n\n/** What the page sends for each kind of argument. */\n";
  out += "export interface ArgKinds {\n";
  for (const PageKind& kind : kPageKinds)
    out += "  /** " + std::string(kind.meaning) + " */\n  " + std::string(kind_name(kind.kind)) +
           ": " + std::string(kind.type) + ";\n";
  out += "}\n\n/** Every command and shell operation, by name: its arguments and its answer. */\n";
  out += "export interface CommandTable {\n" + rows + "}\n";
  return out;
}

std::string json() {
  auto listed = nlohmann::json::array();
  auto operations = nlohmann::json::array();
  for (const auto& row : commands::command_table()) {
    auto args = nlohmann::json::array();
    for (const auto& arg : row.args)
      args.push_back({{"key", arg.key}, {"kind", kind_name(arg.kind)}});
    (commands::is_shell_operation(row) ? operations : listed)
        .push_back({{"name", row.name}, {"args", args}, {"answer", row.answer}});
  }
  return nlohmann::json{{"commands", listed}, {"shellOperations", operations}}.dump() + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  const bool as_typescript = argc > 1 && std::string_view(argv[1]) == "--typescript";
  const std::string out = as_typescript ? typescript() : json();
  return std::fputs(out.c_str(), stdout) < 0 ? 1 : 0;
}
