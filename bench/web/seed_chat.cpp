// Writes a conversation of finished turns into chat.db for one workspace, before the core starts:
//   web_seed_chat <chat.db> <workspace id> <entries> [sections]
// Each turn is a user message and an assistant answer with a reasoning step, a command, an edit
// and a few paragraphs of markdown, so the page draws what a real long session holds. With
// `sections`, each answer holds that many sections of paragraphs, a list and a code block: answers
// far taller than the page's guess at the height of a row it has not laid out yet.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "chat/model.h"
#include "chat/store.h"
#include "chat/summary.h"
#include "support/ulid.h"

namespace {

using namespace chat;

// `sections` counts the opening part, which is present whatever the value, so the loop adds only
// what lies beyond it: 3 yields the opening, then "Part 2" and "Part 3"; 1 or less yields the
// opening alone. The turn number appears only in the first line, so answers with the same section
// count otherwise read alike.
std::string answer_text(int turn, int sections) {
  std::string text =
      "Turn " + std::to_string(turn) +
      ": the failing test reads the fixture before `setUp()` writes it.\n\n"
      "- moved the write into `beforeEach`\n- kept the old helper for the other suites\n\n"
      "```ts\nbeforeEach(() => writeFixture(dir));\n```\n\n"
      "The suite passes now; **no** other test changed.";
  for (int i = 1; i < sections; ++i) {
    text +=
        "\n\n### Part " + std::to_string(i + 1) +
        "\n\nThe fixture folder is shared by every suite of the package, so a suite that writes it "
        "late leaves the next one reading the files of the one before. Each suite now makes a "
        "folder of its own and removes it when it ends.\n\n"
        "1. `beforeEach` makes the folder\n2. the test writes what it reads\n"
        "3. `afterEach` removes the folder\n\n"
        "```ts\nconst dir = mkdtempSync(join(tmpdir(), \"fixture-\"));\n"
        "afterEach(() => rmSync(dir, { recursive: true, force: true }));\n```";
  }
  return text;
}

// Builds the answer half of a turn as if it had already run. All times are offsets from `at` and
// must stay in order within the entry: the command takes 0 to 1800, the edit 2000 to 2100, and the
// entry ends at 4200. Both tools and the entry itself are marked Completed, so nothing in it reads
// as still running.
model::Entry assistant_entry(int turn, int sections, int64_t at) {
  std::string n = std::to_string(turn);
  // The turn number ends each block id and a letter or prefix tells the kinds apart, so turn 7
  // holds r7, tool-c7, tool-e7 and t7, with no clash inside one run.
  std::vector<model::Block> blocks{
      model::ReasoningBlock{.block_id = "r" + n,
                            .text = "Look at the fixture first.\nThen the suite."},
      model::ToolBlock{.block_id = "tool-c" + n,
                       .call_id = "c" + n,
                       .name = "bash",
                       .title = "npm test",
                       .status = model::ToolStatus::Completed,
                       .input = model::Json::object({{"command", "npm test -- fixture"}}),
                       .output = "PASS src/fixture.test.ts\nTests: 12 passed",
                       .started_at = at,
                       .ended_at = at + 1800},
      model::ToolBlock{.block_id = "tool-e" + n,
                       .call_id = "e" + n,
                       .name = "edit",
                       .title = "src/fixture.test.ts",
                       .status = model::ToolStatus::Completed,
                       .input = model::Json::object({{"filePath", "src/fixture.test.ts"}}),
                       .diff = model::DiffBlock{.path = "src/fixture.test.ts",
                                                .old_text = "setUp(dir);",
                                                .new_text = "beforeEach(() => setUp(dir));"},
                       .started_at = at + 2000,
                       .ended_at = at + 2100},
      model::TextBlock{.block_id = "t" + n, .text = answer_text(turn, sections)},
  };
  // Must come before the return below, which moves `blocks` away; computed afterwards, the summary
  // would be made from a moved-from vector.
  auto summary = model::compute_collapse(blocks, false);
  return model::AssistantEntry{.entry_id = support::new_ulid(),
                               .status = model::TurnStatus::Completed,
                               .blocks = std::move(blocks),
                               .summary = std::move(summary),
                               .started_at = at,
                               .ended_at = at + 4200};
}

// Returns the exit status, so `main` can report and leave in one statement.
int fail(const std::string& what) {
  std::fprintf(stderr, "web_seed_chat: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5)
    return fail("usage: web_seed_chat <chat.db> <workspace id> <entries> [sections]");
  const std::string workspace = argv[2];
  // Text that is not a number gives 0: the loop then writes no turn, though the conversation is
  // still created if it was missing.
  const int entries = std::atoi(argv[3]);
  // Raises 0, a negative number or unreadable text to 1, the same as leaving the argument out.
  const int sections = argc == 5 ? std::max(1, std::atoi(argv[4])) : 1;
  auto db = store::ChatDb::open(argv[1]);
  if (!db) return fail(db.error().text);
  // Two checks follow: the outer result fails when the lookup itself failed, while an empty value
  // inside it only means that the workspace has no conversation yet.
  auto conversation = (*db)->get_conversation(workspace);
  if (!conversation) return fail(conversation.error().text);
  std::string id;
  if (*conversation) {
    // An existing conversation is kept and the new turns go into it.
    id = (*conversation)->id;
  } else {
    id = support::new_ulid();
    if (auto ok =
            (*db)->create_conversation({.id = id, .workspace_id = workspace, .created_at = 1});
        !ok)
      return fail(ok.error().text);
  }
  // A fixed base instead of the clock, so repeated runs give the same times; the entry ids still
  // differ.
  const int64_t start = 1'700'000'000'000;
  // Each turn stands for two entries, so 6 entries take turns 0, 1 and 2.
  for (int turn = 0; turn * 2 < entries; ++turn) {
    // Turns start 60,000 apart and an answer ends 4200 after its start, so one is over before the
    // next begins.
    int64_t at = start + turn * 60'000;
    std::string text =
        "Please look at failing test number " + std::to_string(turn) + " in the fixture suite.";
    model::Entry user = model::UserEntry{
        .entry_id = support::new_ulid(), .display = text, .sent = text, .created_at = at};
    // Question and answer go in with one call, and the first failure ends the run with status 1.
    if (auto seqs = (*db)->insert_turn(id, user, assistant_entry(turn, sections, at)); !seqs)
      return fail(seqs.error().text);
  }
  std::printf("seeded %d entries for %s\n", entries - entries % 2, workspace.c_str());
  return 0;
}
