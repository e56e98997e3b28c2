/*
 * Runs compute_collapse over hand-built lists of message blocks and checks the summary that comes
 * back. The small builders make one block each, and the table of cases pairs a block list with the
 * step count, edited files, command count and headline expected from it. A second test looks only
 * at the order and uniqueness of the edited files. No state is shared between the cases, so rows
 * can be added or reordered freely.
 */
#include "chat/summary.h"

#include <gtest/gtest.h>

namespace chat::model {
namespace {

// The initializers run in member order, so block_id and call_id copy the name before it is moved
// into the last user. Moving it earlier would leave the ids built from an emptied string.
Block tool(std::string name, Json input = nullptr, std::optional<DiffBlock> diff = {}) {
  return ToolBlock{.block_id = "tool-" + name,
                   .call_id = name,
                   .name = std::move(name),
                   .input = std::move(input),
                   .diff = std::move(diff)};
}
Block reasoning() { return ReasoningBlock{.block_id = "thought-1", .text = "hm"}; }
Block text() { return TextBlock{.block_id = "text-1", .text = "hi"}; }

struct Case {
  std::string name;
  std::vector<Block> blocks;
  uint32_t steps;
  std::vector<std::string> files;
  uint32_t commands;
  std::string headline;
};

TEST(ComputeCollapse, CountsStepsEditsAndCommands) {
  auto j = [](const char* s) { return Json::parse(s); };
  // The headline prefers edits, then commands, and falls back to steps only when there are
  // neither. Three reasoning blocks and one bash call make 4 steps, yet read "ran 1 command".
  std::vector<Case> cases = {
      {"nothing", {}, 0, {}, 0, "Responded"},
      {"text and files only",
       {text(), FileBlock{.block_id = "file-1", .url = "u"}},
       0,
       {},
       0,
       "Responded"},
      {"one reasoning block", {reasoning()}, 1, {}, 0, "Worked 1 step"},
      {"five steps of any kind",
       {reasoning(), tool("read"), tool("Bash"), tool("search"), reasoning()},
       5,
       {},
       0,
       "Worked 5 steps"},
      {"two edits of one file",
       {tool("edit", j(R"({"file":"a.rs"})")), tool("edit", j(R"({"path":"a.rs"})"))},
       2,
       {"a.rs"},
       0,
       "Edited 1 file"},
      {"the diff's path wins over the input",
       {tool("edit", j(R"({"file":"input.rs"})"), DiffBlock{.path = "diff.rs", .new_text = ""})},
       1,
       {"diff.rs"},
       0,
       "Edited 1 file"},
      {"first string-valued input key",
       {tool("write", j(R"({"file":3,"filePath":"b.txt"})"))},
       1,
       {"b.txt"},
       0,
       "Edited 1 file"},
      {"edit without any path", {tool("patch", j(R"({"other":"x"})"))}, 1, {}, 0, "Worked 1 step"},
      {"todo bookkeeping is skipped",
       {tool("edit", j(R"({"todos":[],"file":"a"})"))},
       0,
       {},
       0,
       "Responded"},
      {"todos only counts in an object input",
       {tool("bash", Json::array({"todos"})), tool("bash", "todos")},
       2,
       {},
       2,
       "ran 2 commands"},
      {"edits and commands",
       {tool("edit", j(R"({"file":"a"})")), tool("multiedit", j(R"({"file_path":"b"})")),
        tool("bash"), tool("run"), tool("shell")},
       5,
       {"a", "b"},
       3,
       "Edited 2 files \u00b7 ran 3 commands"},
      {"steps vanish behind commands",
       {reasoning(), reasoning(), reasoning(), tool("bash")},
       4,
       {},
       1,
       "ran 1 command"},
      {"execute counts as a command", {tool("execute")}, 1, {}, 1, "ran 1 command"},
  };
  for (const auto& c : cases) {
    // The flag must come back as given and must not influence the counts or the headline, so each
    // row runs with both values.
    for (bool collapsed : {true, false}) {
      CollapseSummary s = compute_collapse(c.blocks, collapsed);
      EXPECT_EQ(s.collapsed, collapsed) << c.name;
      EXPECT_EQ(s.step_count, c.steps) << c.name;
      EXPECT_EQ(s.files_edited, c.files) << c.name;
      EXPECT_EQ(s.commands_run, c.commands) << c.name;
      EXPECT_EQ(s.headline, c.headline) << c.name;
    }
  }
}

TEST(ComputeCollapse, FilesKeepFirstSeenOrder) {
  auto edit = [](const char* path) {
    // The path is pasted into the JSON unescaped, so it must not contain quotes or backslashes.
    return tool("edit", Json::parse(std::string(R"({"file":")") + path + "\"}"));
  };
  // The second "z" adds no file, so four edits give three names, in the order they first appeared
  // and not sorted.
  CollapseSummary s = compute_collapse({edit("z"), edit("a"), edit("z"), edit("m")}, true);
  EXPECT_EQ(s.files_edited, (std::vector<std::string>{"z", "a", "m"}));
  EXPECT_EQ(s.headline, "Edited 3 files");
}

}  // namespace
}  // namespace chat::model
