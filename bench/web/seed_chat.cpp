// Writes a conversation of finished turns into chat.db for one workspace, before the core starts:
//   web_seed_chat <chat.db> <workspace id> <entries>
// Each turn is a user message and an assistant answer with a reasoning step, a command, an edit
// and a few paragraphs of markdown, so the page draws what a real long session holds.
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

std::string answer_text(int turn) {
  return "Turn " + std::to_string(turn) +
         ": the failing test reads the fixture before `setUp()` writes it.\n\n"
         "- moved the write into `beforeEach`\n- kept the old helper for the other suites\n\n"
         "```ts\nbeforeEach(() => writeFixture(dir));\n```\n\n"
         "The suite passes now; **no** other test changed.";
}

model::Entry assistant_entry(int turn, int64_t at) {
  std::string n = std::to_string(turn);
  std::vector<model::Block> blocks{
      model::ReasoningBlock{.block_id = "r" + n, .text = "Look at the fixture first.\nThen the suite."},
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
      model::TextBlock{.block_id = "t" + n, .text = answer_text(turn)},
  };
  auto summary = model::compute_collapse(blocks, false);
  return model::AssistantEntry{.entry_id = support::new_ulid(),
                               .status = model::TurnStatus::Completed,
                               .blocks = std::move(blocks),
                               .summary = std::move(summary),
                               .started_at = at,
                               .ended_at = at + 4200};
}

int fail(const std::string& what) {
  std::fprintf(stderr, "web_seed_chat: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return fail("usage: web_seed_chat <chat.db> <workspace id> <entries>");
  const std::string workspace = argv[2];
  const int entries = std::atoi(argv[3]);
  auto db = store::ChatDb::open(argv[1]);
  if (!db) return fail(db.error());
  auto conversation = (*db)->get_conversation(workspace);
  if (!conversation) return fail(conversation.error());
  std::string id;
  if (*conversation) {
    id = (*conversation)->id;
  } else {
    id = support::new_ulid();
    if (auto ok = (*db)->create_conversation({.id = id, .workspace_id = workspace, .created_at = 1}); !ok)
      return fail(ok.error());
  }
  const int64_t start = 1'700'000'000'000;
  for (int turn = 0; turn * 2 < entries; ++turn) {
    int64_t at = start + turn * 60'000;
    std::string text = "Please look at failing test number " + std::to_string(turn) + " in the fixture suite.";
    model::Entry user = model::UserEntry{
        .entry_id = support::new_ulid(), .display = text, .sent = text, .created_at = at};
    if (auto seqs = (*db)->insert_turn(id, user, assistant_entry(turn, at)); !seqs) return fail(seqs.error());
  }
  std::printf("seeded %d entries for %s\n", entries - entries % 2, workspace.c_str());
  return 0;
}
