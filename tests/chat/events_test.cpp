/*
 * Pins the event name and the exact JSON that the emit functions hand to an emitter. A table pairs
 * a call with the name and compact text it must produce, and one loop runs the rows, giving each a
 * fresh recorder. The comparison is on text, so key order, key spelling and explicit nulls all
 * count, and a change to a payload's shape shows up here.
 */
#include "chat/events.h"

#include <gtest/gtest.h>

#include <functional>

namespace chat::events {
namespace {

using namespace chat::model;

TEST(ChatEvents, PayloadsStartWithTheWorkspaceAndWriteEveryKey) {
  // Kept outside the table because rows capture these two by reference; they must live until the
  // loop has run.
  CollapseSummary summary{.collapsed = true, .step_count = 1, .headline = "Worked 1 step"};
  ToolBlock tool{
      .block_id = "tool-c", .call_id = "c", .name = "bash", .status = ToolStatus::Running};
  struct Case {
    std::function<void(const support::Emitter&)> emit;
    std::string name;
    std::string json;
  };
  // The context row uses the largest unsigned 64-bit number, 18446744073709551615, which must be
  // printed in full, neither rounded nor negative.
  std::vector<Case> cases = {
      {[](auto& app) {
         // The kind and the kept answer are not set here, yet both keys must be written, as "info"
         // and null.
         emit_entry(app, "w",
                    SystemEntry{.seq = 3, .entry_id = "E", .text = "hi", .created_at = 5});
       },
       "chat:entry",
       R"({"workspaceId":"w","entry":{"type":"system","seq":3,"entryId":"E","kind":"info","text":"hi","createdAt":5,"keptAnswer":null}})"},
      {[](auto& app) {
         // With an append given, the block goes out with its text emptied: only "ext" travels, and
         // "whole text" must not appear in the payload.
         emit_block(app, "w", 7, TextBlock{.block_id = "text-1", .text = "whole text"}, "ext", 3);
       },
       "chat:block",
       R"({"workspaceId":"w","entrySeq":7,"block":{"type":"text","block_id":"text-1","text":""},"textAppend":"ext","rev":3})"},
      {[](auto& app) {
         // Reasoning follows the same rule as text: "abc" is left out and the append "c" is sent.
         emit_block(app, "w", 7, ReasoningBlock{.block_id = "thought-2", .text = "abc"}, "c", 4);
       },
       "chat:block",
       R"({"workspaceId":"w","entrySeq":7,"block":{"type":"reasoning","block_id":"thought-2","text":""},"textAppend":"c","rev":4})"},
      {[&](auto& app) { emit_block(app, "w", 7, tool, std::nullopt, 5); }, "chat:block",
       R"({"workspaceId":"w","entrySeq":7,"block":{"type":"tool","blockId":"tool-c","callId":"c","name":"bash","title":null,"status":"running","input":null,"output":null,"diff":null,"locations":[],"rawOutput":null,"startedAt":null,"endedAt":null},"textAppend":null,"rev":5})"},
      {[&](auto& app) { emit_turn(app, "w", 7, TurnStatus::Cancelled, summary, std::nullopt, 99); },
       "chat:turn",
       R"({"workspaceId":"w","entrySeq":7,"status":"cancelled","summary":{"collapsed":true,"stepCount":1,"filesEdited":[],"commandsRun":0,"headline":"Worked 1 step"},"usage":null,"endedAt":99})"},
      {[](auto& app) {
         // A request that still stands carries no "withdrawn" key at all; a missing title is
         // written as null.
         emit_permission(
             app, "w",
             PermissionRequest{
                 .entry_seq = 7,
                 .request_id = "R",
                 .tool_call_id = "call",
                 .options = {{.option_id = "once", .name = "Allow once", .kind = "allowOnce"}},
                 .rev = 6});
       },
       "chat:permission",
       R"({"workspaceId":"w","entrySeq":7,"requestId":"R","toolCallId":"call","title":null,"options":[{"optionId":"once","name":"Allow once","kind":"allowOnce"}],"rev":6})"},
      {[](auto& app) {
         emit_config(app, "w",
                     {ConfigOption{.id = "model",
                                   .name = "Model",
                                   .category = "model",
                                   .current_value = "a",
                                   .choices = {{.value = "a", .name = "A", .group = "G"}}}});
       },
       "chat:config",
       R"({"workspaceId":"w","options":[{"id":"model","name":"Model","description":null,"category":"model","currentValue":"a","choices":[{"value":"a","name":"A","description":null,"group":"G"}]}]})"},
      {[](auto& app) { emit_reset(app, "w"); }, "chat:reset", R"({"workspaceId":"w"})"},
      {[](auto& app) { emit_context(app, "w", 10, 18446744073709551615u); }, "chat:context",
       R"({"workspaceId":"w","used":10,"max":18446744073709551615})"},
      {[](auto& app) { emit_commands(app, "w", {{.name = "init", .description = ""}}); },
       "chat:commands", R"({"workspaceId":"w","commands":[{"name":"init","description":""}]})"},
      {[](auto& app) {
         emit_todos(app, "w", {{.content = "a", .status = "pending", .priority = "medium"}});
       },
       "workspace:todos",
       R"({"workspaceId":"w","todos":[{"content":"a","status":"pending","priority":"medium"}]})"},
  };
  for (const auto& c : cases) {
    support::RecordingEmitter recorder;
    c.emit(recorder.emitter());
    auto events = recorder.events();
    // Stops the test here when the count is wrong, since the lines below index the first event.
    ASSERT_EQ(events.size(), 1u) << c.name;
    EXPECT_EQ(events[0].name, c.name);
    EXPECT_EQ(support::to_compact(events[0].payload), c.json) << c.name;
  }
}

}  // namespace
}  // namespace chat::events
