// Prints chat payloads as the core writes them, for the page's unit tests (web.unit): the events
// through the chat's own emit functions, and the pages of chat_open through a chat manager on a
// chat.db of its own, so the page's readers are held to what the core sends rather than to the
// page's idea of it.
//
//   {"events": [{"name": "a streamed piece", "event": "chat:block", "payload": {...}}, ...],
//    "pages": {"stored": {...}, "none": {...}}}
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "chat/events.h"
#include "chat/manager.h"
#include "chat/model.h"
#include "chat/store.h"
#include "project/registry.h"
#include "support/emitter.h"
#include "support/json/json.h"
#include "support/runtime.h"
#include "testkit/agent_host.h"

namespace {

using namespace chat;
using support::Json;

// Entry 1 of the sample conversation. The fixtures agree by hand: seq runs 1, 2, 3 and the times
// rise from 1001 here to 1005 in the system entry. main emits this entry as an event and also
// stores it, so a change here shows in both parts of the output.
model::UserEntry user_entry() {
  return {.seq = 1,
          .entry_id = "u1",
          .display = "Fix the build",
          .sent = "Fix the build",
          .attachments =
              {{.mime = "image/png", .url = "data:image/png;base64,AA==", .filename = "shot.png"}},
          .model = "scripted/scripted-model",
          .created_at = 1001};
}

// Its call_id "call-1" is what permission() names as its tool_call_id, so change the two together.
// An old_text of std::nullopt gives the diff a new side only.
model::ToolBlock tool_block() {
  return {.block_id = "tool-call-1",
          .call_id = "call-1",
          .name = "bash",
          .title = "ls",
          .status = model::ToolStatus::Completed,
          .input = Json{{"command", "ls"}},
          .output = "README.md",
          .diff = model::DiffBlock{.path = "a.txt", .old_text = std::nullopt, .new_text = "a\n"},
          .locations = {{.path = "a.txt", .line = 1}},
          .started_at = 1002,
          .ended_at = 1003};
}

// Holds one block of each of four types. Nothing derives the summary from the blocks: one step,
// one command and the edited a.txt are written to match the single tool block, so adding a block
// means editing the counts too. The turn starts at 1001, its tool runs from 1002 to 1003, and it
// ends at 1004.
model::AssistantEntry assistant_entry() {
  return {.seq = 2,
          .entry_id = "a2",
          .status = model::TurnStatus::Completed,
          .blocks = {model::ReasoningBlock{.block_id = "r1", .text = "Looking"},
                     model::TextBlock{.block_id = "t1", .text = "Done."}, tool_block(),
                     model::FileBlock{.block_id = "f1",
                                      .name = "out.png",
                                      .mime = "image/png",
                                      .url = "data:image/png;base64,AA=="}},
          .summary = {.collapsed = true,
                      .step_count = 1,
                      .files_edited = {"a.txt"},
                      .commands_run = 1,
                      .headline = "Ran 1 command"},
          .usage = model::Usage{.input = 10, .output = 20},
          .started_at = 1001,
          .ended_at = 1004};
}

model::SystemEntry system_entry() {
  return {.seq = 3,
          .entry_id = "s3",
          .kind = model::SystemKind::Info,
          .text = "Restarted",
          .created_at = 1005};
}

// Belongs to entry 2, the assistant's. Only the title varies, so the samples with and without one
// differ in nothing else.
events::PermissionRequest permission(std::optional<std::string> title) {
  return {.entry_seq = 2,
          .request_id = "p1",
          .tool_call_id = "call-1",
          .title = std::move(title),
          .options = {{.option_id = "o1", .name = "Allow", .kind = "allowOnce"},
                      {.option_id = "o2", .name = "Reject", .kind = "rejectOnce"}},
          .rev = 4};
}

std::filesystem::path temp_dir() {
  std::string templ = (std::filesystem::temp_directory_path() / "gk-chat-payloads-XXXXXX").string();
  // mkdtemp replaces the six X's in place, so it needs the string's own writable buffer, and templ
  // then holds the real path. On failure the empty path is the signal main tests for.
  if (mkdtemp(templ.data()) == nullptr) return {};
  return templ;
}

int fail(const std::string& text) {
  std::fprintf(stderr, "chat_payloads_json: %s\n", text.c_str());
  return 1;
}

}  // namespace

int main() {
  Json samples = Json::array();
  std::string name;
  // Holds name by reference and reads it when an event arrives, so each sample gets the label set
  // last. The payload is copied into samples and outlives the emit call.
  support::Emitter emitter([&](std::string_view event, const Json& payload) {
    samples.push_back({{"name", name}, {"event", std::string(event)}, {"payload", payload}});
  });
  const std::string ws = "w";
  // Sets the label and hands back the emitter in one expression. Arguments are evaluated before
  // the called function's body runs, so the label is in place before that emit function can use
  // the emitter.
  auto as = [&](std::string what) -> const support::Emitter& {
    name = std::move(what);
    return emitter;
  };

  events::emit_entry(as("a user entry"), ws, user_entry());
  events::emit_entry(as("an assistant entry"), ws, assistant_entry());
  events::emit_entry(as("a system entry"), ws, system_entry());
  events::emit_block(as("a streamed piece"), ws, 2,
                     model::TextBlock{.block_id = "t1", .text = "Done."}, std::string("x"), 3);
  events::emit_block(as("a whole tool block"), ws, 2, tool_block(), std::nullopt, 5);
  // Both optional values are absent here; the ended turn below passes the usage and the end time
  // 1004 in their place.
  events::emit_turn(as("a turn still without its end"), ws, 2, model::TurnStatus::Failed,
                    model::CollapseSummary{}, std::nullopt, std::nullopt);
  events::emit_turn(as("an ended turn"), ws, 2, model::TurnStatus::Completed,
                    assistant_entry().summary, assistant_entry().usage, 1004);
  events::emit_permission(as("a permission"), ws, permission("ls"));
  events::emit_permission(as("a permission without a title"), ws, permission(std::nullopt));
  // Built from the same values as the first permission sample, so both carry request id "p1".
  events::emit_permission_withdrawn(as("a withdrawn permission"), ws, permission("ls"));
  events::emit_context(as("a context"), ws, 3, 200);
  events::emit_config(
      as("the options"), ws,
      {{.id = "model",
        .name = "Model",
        .category = "model",
        .current_value = "scripted/scripted-model",
        .choices = {{.value = "scripted/scripted-model", .name = "Scripted Model"}}}});
  events::emit_commands(as("the commands"), ws, {{.name = "init", .description = "Set up"}});
  events::emit_todos(as("the todos"), ws,
                     {{.content = "Read", .status = "completed", .priority = "high"}});

  // chat_open's pages: of a stored conversation, and of a workspace that has none.
  const std::filesystem::path dir = temp_dir();
  if (dir.empty()) return fail("no temporary folder");
  Json pages;
  {
    // The block ends this handle's life before the chat manager opens the same chat.db.
    auto db = store::ChatDb::open(dir / "chat.db");
    if (!db) return fail(db.error().text);
    // Comes before the inserts, which name conversation "c1". Its workspace id is the one the
    // "stored" page is asked for below.
    if (auto made =
            (*db)->create_conversation({.id = "c1", .workspace_id = ws, .created_at = 1000});
        !made)
      return fail(made.error().text);
    if (auto turn = (*db)->insert_turn("c1", user_entry(), assistant_entry()); !turn)
      return fail(turn.error().text);
    if (auto added = (*db)->insert_entry("c1", system_entry()); !added)
      return fail(added.error().text);
  }
  {
    auto registry =
        project::Registry::load(dir / "registry.json", dir / "worktrees", dir / "quick-chats");
    if (!registry) return fail(registry.error().text);
    testkit::AgentHost agent;  // only pages are read: no agent starts
    support::Runtime runtime;
    // Gets a default-made emitter of its own, so nothing it emits lands in samples. The registry,
    // agent and runtime are declared earlier and therefore destroyed after it.
    auto manager = chat::manager::ChatManager::open(dir / "chat.db", support::Emitter(), runtime,
                                                    **registry, agent);
    if (!manager) return fail(manager.error().text);
    // No conversation was created for workspace "other", so its page shows what the core answers
    // when there is none.
    for (auto [key, workspace] :
         {std::pair{"stored", ws}, std::pair{"none", std::string("other")}}) {
      auto page = (*manager)->page_json(workspace, std::nullopt, 50);
      if (!page) return fail(page.error().text);
      pages[key] = std::move(*page);
    }
  }
  // Both blocks have ended, so the store and the manager are gone before their files are removed.
  std::filesystem::remove_all(dir);

  // Output is written only once everything has succeeded; a failure above returns 1 with its
  // message on standard error and no partial JSON.
  const std::string text = support::to_compact(Json{{"events", samples}, {"pages", pages}});
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}
