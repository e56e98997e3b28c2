/*
 * Boils a list of blocks down to step and command counts, the edited paths and a one-line
 * headline. A single pass gathers the numbers; the headline is then built from files and commands,
 * and falls back to the step count when there are neither. No state is kept between calls, and
 * `collapsed` is passed through unchanged.
 */
#include "chat/summary.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace chat::model {
namespace {

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The file an edit tool touched: its diff's path, else the first input key holding a string.
std::optional<std::string> edited_path(const ToolBlock& tool) {
  if (tool.diff) return tool.diff->path;
  if (!tool.input.is_object()) return std::nullopt;
  // The order is the preference, and a key whose value is no string is passed over: {"file": 3,
  // "path": "a.c"} gives "a.c".
  for (std::string_view key : {"file", "path", "filePath", "file_path"}) {
    auto it = tool.input.find(key);
    if (it != tool.input.end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

std::string plural(uint64_t n) { return n == 1 ? "" : "s"; }

}  // namespace

CollapseSummary compute_collapse(const std::vector<Block>& blocks, bool collapsed) {
  uint32_t steps = 0;
  uint32_t commands = 0;
  std::vector<std::string> files;
  for (const Block& block : blocks) {
    if (std::holds_alternative<ReasoningBlock>(block)) {
      ++steps;
      continue;
    }
    const auto* tool = std::get_if<ToolBlock>(&block);
    if (tool == nullptr) continue;
    // Calls that only maintain the agent's task list are bookkeeping, not work.
    if (tool->input.is_object() && tool->input.contains("todos")) continue;
    ++steps;
    // Names match exactly, case included; a tool in neither list still counts as a step.
    if (one_of(tool->name, {"run", "bash", "shell", "execute"})) {
      ++commands;
    } else if (one_of(tool->name, {"edit", "write", "patch", "multiedit"})) {
      // Paths are compared as plain text and kept in first-seen order; an edit without a path adds
      // a step but no file.
      if (auto path = edited_path(*tool);
          path && std::find(files.begin(), files.end(), *path) == files.end()) {
        files.push_back(std::move(*path));
      }
    }
  }

  // Two edits of a.c and one bash call make 3 steps, yet read "Edited 1 file · ran 1 command".
  std::vector<std::string> parts;
  if (!files.empty())
    parts.push_back(fmt::format("Edited {} file{}", files.size(), plural(files.size())));
  if (commands != 0) parts.push_back(fmt::format("ran {} command{}", commands, plural(commands)));
  std::string headline;
  if (!parts.empty()) {
    headline = parts[0];
    for (size_t i = 1; i < parts.size(); ++i) headline += " \u00b7 " + parts[i];
  } else if (steps == 0) {
    headline = "Responded";
  } else if (steps == 1) {
    headline = "Worked 1 step";
  } else {
    headline = fmt::format("Worked {} steps", steps);
  }
  return CollapseSummary{.collapsed = collapsed,
                         .step_count = steps,
                         .files_edited = std::move(files),
                         .commands_run = commands,
                         .headline = std::move(headline)};
}

}  // namespace chat::model
