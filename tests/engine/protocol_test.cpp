/*
 * Feeds literal JSON, in the shape an agent sends, through the parsers for session updates, config
 * options and permission requests, and compares the resulting values, log texts and error texts
 * exactly. No engine or agent process runs, so a case depends on its input alone. Updates that
 * must be readable go through the `parse` helper; those that must be refused call
 * parse_session_update directly and check its error. An update without its required fields fails
 * as a whole, while an unreadable list item or an unknown enum value costs only itself. The
 * closing tests build their values in code and check how they are written out.
 */
#include <gtest/gtest.h>

#include "engine/acp_connection.h"
#include "engine/acp_engine.h"
#include "engine/acp_schema.h"
#include "engine/engine.h"

namespace engine::acp {
namespace {

// Only for JSON that must be accepted: the EXPECT reports the JSON and the error text but does not
// stop the test, and the return then needs a value in `u`. ASSERT cannot stand here because it
// returns nothing, and this function returns an update.
SessionUpdate parse(const char* json) {
  auto u = parse_session_update(Json::parse(json));
  EXPECT_TRUE(u.has_value()) << json << ": " << (u ? "" : u.error().text);
  return *u;
}

TEST(DescribeUpdate, LogTextPerKind) {
  struct Case {
    const char* update;
    // None means describe_update gives no text for the update at all, as expected of the three
    // message chunk kinds.
    std::optional<std::string> text;
  };
  // Titles come out quoted and escaped, so a newline in one does not break the log line. The last
  // title goes through both layers: the JSON "a\\b" is read as a\b and written as "a\\b" again. A
  // call without kind is logged as Other, while an update without status says None. For
  // session_info_update an absent title, a null one and a text are three different states:
  // Undefined, Null and Value.
  std::vector<Case> cases = {
      {R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"a"}})",
       std::nullopt},
      {R"({"sessionUpdate":"agent_thought_chunk","content":{"type":"text","text":"a"}})",
       std::nullopt},
      {R"({"sessionUpdate":"user_message_chunk","content":{"type":"text","text":"a"}})",
       std::nullopt},
      {R"({"sessionUpdate":"tool_call","toolCallId":"c1","title":"say \"hi\"\n","kind":"switch_mode","status":"pending"})",
       R"(ToolCall id=c1 kind=SwitchMode title="say \"hi\"\n")"},
      {R"({"sessionUpdate":"tool_call","toolCallId":"c2","title":"t"})",
       R"(ToolCall id=c2 kind=Other title="t")"},
      {R"({"sessionUpdate":"tool_call_update","toolCallId":"c1","status":"in_progress"})",
       "ToolCallUpdate id=c1 status=Some(InProgress)"},
      {R"({"sessionUpdate":"tool_call_update","toolCallId":"c1"})",
       "ToolCallUpdate id=c1 status=None"},
      {R"({"sessionUpdate":"plan","entries":[{"content":"a","priority":"high","status":"pending"},{"content":"b","priority":"low","status":"completed"}]})",
       "Plan entries=2"},
      {R"({"sessionUpdate":"available_commands_update","availableCommands":[{"name":"init","description":"d","input":{"hint":"h"}}]})",
       "AvailableCommandsUpdate n=1"},
      {R"({"sessionUpdate":"current_mode_update","currentModeId":"plan"})", "CurrentModeUpdate"},
      {R"({"sessionUpdate":"config_option_update","configOptions":[]})",
       "ConfigOptionUpdate options=0"},
      {R"({"sessionUpdate":"session_info_update"})", "SessionInfoUpdate title=Undefined"},
      {R"({"sessionUpdate":"session_info_update","title":null})", "SessionInfoUpdate title=Null"},
      {R"({"sessionUpdate":"session_info_update","title":"a\\b"})",
       R"(SessionInfoUpdate title=Value("a\\b"))"},
      {R"({"sessionUpdate":"usage_update","used":1200,"size":200000,"cost":{"amount":0.5,"currency":"USD"}})",
       "UsageUpdate used=1200 size=200000"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_update(parse(c.update)), c.text) << c.update;
}

TEST(ParseSessionUpdate, RejectsWhatTheProtocolDoesNotKnow) {
  struct Case {
    const char* update;
    std::string error;
  };
  // The first two rows fail on the update's own kind, the next two on a required field of a tool
  // call. In the last row the unknown block is the whole content of the message, so nothing is
  // left to keep and the block's error becomes that of the update; the same sort of item in a tool
  // call's content list is merely dropped.
  std::vector<Case> cases = {
      {R"({"sessionUpdate":"mystery"})", "unknown session update `mystery`"},
      {R"({"content":{"type":"text","text":"a"}})", "missing field `sessionUpdate`"},
      {R"({"sessionUpdate":"tool_call","toolCallId":"c"})", "missing field `title`"},
      {R"({"sessionUpdate":"tool_call","title":"t"})", "missing field `toolCallId`"},
      {R"({"sessionUpdate":"agent_message_chunk","content":{"type":"video"}})",
       "unknown content block `video`"},
  };
  for (const auto& c : cases) {
    auto u = parse_session_update(Json::parse(c.update));
    // ASSERT, since error() on the next line may be read only when parsing failed.
    ASSERT_FALSE(u.has_value()) << c.update;
    EXPECT_EQ(u.error().text, c.error) << c.update;
  }
}

// What an agent of a later protocol version (or a sloppy one) sends is read with the protocol's
// defaults and only the unreadable item is left out, so the step still shows.
TEST(ParseSessionUpdate, ReadsUnknownValuesWithDefaultsAndSkipsOnlyTheUnreadableItem) {
  // Any other kind of update is reported and answered with an empty ToolCall, so the checks that
  // follow fail with their own text instead of std::get throwing.
  auto call_of = [](const char* json) {
    auto u = parse(json);
    EXPECT_TRUE(std::holds_alternative<ToolCallStarted>(u)) << json;
    return std::holds_alternative<ToolCallStarted>(u) ? std::get<ToolCallStarted>(u).call
                                                      : ToolCall{};
  };
  ToolCall unknown = call_of(
      R"({"sessionUpdate":"tool_call","toolCallId":"c1","title":"open page","kind":"browse","status":"queued",
          "content":[{"type":"content","content":{"type":"text","text":"before"}},{"type":"hologram"},
                     {"type":"diff","path":"/a","newText":"x"}],
          "locations":[{"path":"/a","line":-1},{"line":3},{"path":"/b","line":7},{"path":"/c","line":1.5}]})");
  EXPECT_EQ(unknown.kind, ToolKind::Other);
  EXPECT_EQ(unknown.status, ToolCallStatus::Pending);
  EXPECT_EQ(unknown.title, "open page");
  // Three items went in: "hologram" is dropped, and the text and the diff around it keep their
  // order.
  EXPECT_EQ(unknown.content,
            (std::vector<ToolCallContent>{ContentToolContent{TextContent{"before"}},
                                          DiffToolContent{.path = "/a", .new_text = "x"}}));
  // A location needs its path but not its line. Of the four sent, the one with only a line is
  // gone; -1 and 1.5 are no usable line numbers, so "/a" and "/c" stay without one, and "/b" keeps
  // 7.
  EXPECT_EQ(unknown.locations, (std::vector<ToolCallLocation>{
                                   {.path = "/a"}, {.path = "/b", .line = 7}, {.path = "/c"}}));
  // Here the fields themselves have the wrong JSON type: a number as kind, a string as content, an
  // object as locations. Each falls back to its default and the call is still read.
  ToolCall not_lists = call_of(
      R"({"sessionUpdate":"tool_call","toolCallId":"c2","title":"t","kind":7,"content":"text","locations":{}})");
  EXPECT_EQ(not_lists.kind, ToolKind::Other);
  EXPECT_TRUE(not_lists.content.empty());
  EXPECT_TRUE(not_lists.locations.empty());

  auto update = parse(
      R"({"sessionUpdate":"tool_call_update","toolCallId":"c1","status":"done","kind":"browse","title":5,
          "content":[{"type":"terminal"},{"type":"terminal","terminalId":"t1"}]})");
  ASSERT_TRUE(std::holds_alternative<ToolCallUpdated>(update));
  const ToolCallUpdate& u = std::get<ToolCallUpdated>(update).update;
  // An unknown status in an update becomes Pending, not none; none is kept for an update that
  // sends no status, as in the "c1" row of the log text test.
  EXPECT_EQ(u.status, ToolCallStatus::Pending);
  EXPECT_EQ(u.kind, ToolKind::Other);
  EXPECT_EQ(u.title, std::nullopt) << "an unreadable title leaves the call's title as it was";
  // The first terminal has no terminalId to refer to, so only the second is kept.
  EXPECT_EQ(u.content, (std::vector<ToolCallContent>{TerminalToolContent{"t1"}}));

  auto plan = parse(
      R"({"sessionUpdate":"plan","entries":[{"content":"a","priority":"high","status":"pending"},{"content":3},
          {"content":"b","priority":"low","status":"completed"}]})");
  EXPECT_EQ(std::get<Plan>(plan).entries,
            (std::vector<PlanEntry>{{"a", "high", "pending"}, {"b", "low", "completed"}}));
  // A command without a description is left out: "x" goes, "init" stays.
  auto commands = parse(
      R"({"sessionUpdate":"available_commands_update","availableCommands":[{"name":"x"},{"name":"init","description":"d"}]})");
  ASSERT_EQ(std::get<AvailableCommandsUpdate>(commands).available_commands.size(), 1u);
  EXPECT_EQ(std::get<AvailableCommandsUpdate>(commands).available_commands[0].name, "init");

  // None of these costs has both a numeric amount and a currency. The cost alone is then left
  // empty, and used and size still arrive.
  for (const char* cost :
       {R"("cheap")", R"({"amount":"1"})", R"({"amount":1})", R"({"currency":"USD"})"}) {
    auto usage = parse(
        (std::string(R"({"sessionUpdate":"usage_update","used":5,"size":10,"cost":)") + cost + "}")
            .c_str());
    EXPECT_EQ(std::get<UsageUpdate>(usage), (UsageUpdate{.used = 5, .size = 10})) << cost;
  }
}

TEST(ParseConfigOptions, AnOptionOfAnotherTypeOrUnreadableIsLeftOutAndTheOthersKept) {
  // Five entries of which two survive: "web" is not a select, "broken" lists no options, and the
  // plain string is no object. The same rule holds one level down, where the choice without a
  // value is dropped from group "g" and "A" remains.
  Json raw = Json::parse(R"([
    {"id":"model","name":"Model","category":"model","type":"select","currentValue":"a",
     "options":[{"group":"g","name":"G","options":[{"value":"a","name":"A"},{"name":"no value"}]}]},
    {"id":"web","name":"Web search","type":"boolean","currentValue":true},
    {"id":"broken","name":"Broken","type":"select","currentValue":"x"},
    "not an option",
    {"id":"mode","name":"Mode","category":"mode","type":"select","currentValue":"build",
     "options":[{"value":"build","name":"Build"}]}
  ])");
  auto options = parse_config_options(&raw);
  ASSERT_EQ(options.size(), 2u);
  EXPECT_EQ(options[0].id, "model");
  EXPECT_EQ(std::get<std::vector<ConfigSelectGroup>>(options[0].options)[0].options,
            (std::vector<ConfigSelectOption>{{.value = "a", .name = "A"}}));
  EXPECT_EQ(options[1].id, "mode");
  Json not_list = Json::parse(R"({"id":"model"})");
  // A value that is not a list and a null pointer both give an empty list, not an error.
  EXPECT_TRUE(parse_config_options(&not_list).empty());
  EXPECT_TRUE(parse_config_options(nullptr).empty());

  // The same filtering applies when the options come inside an update: the boolean one is dropped
  // and "mode" is kept.
  auto update = parse(
      R"({"sessionUpdate":"config_option_update","configOptions":[{"id":"web","name":"W","type":"boolean","currentValue":false},
          {"id":"mode","name":"Mode","type":"select","currentValue":"plan","options":[{"value":"plan","name":"Plan"}]}]})");
  ASSERT_EQ(std::get<ConfigOptionUpdate>(update).config_options.size(), 1u);
  EXPECT_EQ(std::get<ConfigOptionUpdate>(update).config_options[0].current_value, "plan");
}

TEST(ToPermissionReq, MapsOptionsInOrderWithNewIds) {
  auto parsed = parse_request_permission(Json::parse(
      R"({"sessionId":"s","toolCall":{"toolCallId":"call_3","title":"echo hi","kind":"execute","status":"pending","locations":[],"rawInput":{"command":"echo hi"}},
    "options":[{"optionId":"once","kind":"allow_once","name":"Allow once"},{"optionId":"always","kind":"allow_always","name":"Always allow"},
               {"optionId":"reject","kind":"reject_once","name":"Reject"},{"optionId":"never","kind":"reject_always","name":"Never"}]})"));
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  // Converted twice from one parsed request, to show that the id is made anew on each conversion
  // and not taken from the agent's message.
  PermissionReq a = to_permission_req(*parsed);
  PermissionReq b = to_permission_req(*parsed);
  EXPECT_EQ(a.request_id.size(), 26u);
  EXPECT_NE(a.request_id, b.request_id);
  EXPECT_EQ(a.tool_call_id, "call_3");
  EXPECT_EQ(a.title, "echo hi");
  // The agent's option ids pass through untouched, since the answer must name one of them; only
  // the kind is respelled, allow_once becoming allowOnce.
  EXPECT_EQ(a.options, (std::vector<PermChoice>{{"once", "Allow once", "allowOnce"},
                                                {"always", "Always allow", "allowAlways"},
                                                {"reject", "Reject", "rejectOnce"},
                                                {"never", "Never", "rejectAlways"}}));

  // In a permission request the tool call may lack its title, which a tool_call update may not.
  // The title is then none, and an empty option list is accepted too.
  auto bare = parse_request_permission(
      Json::parse(R"({"sessionId":"s","toolCall":{"toolCallId":"c"},"options":[]})"));
  ASSERT_TRUE(bare.has_value()) << bare.error();
  PermissionReq c = to_permission_req(*bare);
  EXPECT_EQ(c.title, std::nullopt);
  EXPECT_TRUE(c.options.empty());

  // A tool of a kind this client does not know is still asked about.
  auto browse = parse_request_permission(Json::parse(
      R"({"sessionId":"s","toolCall":{"toolCallId":"c9","title":"open site","kind":"browse","status":"queued",
          "locations":[{"path":"/x","line":-1}]},"options":[{"optionId":"ok","kind":"allow_once","name":"Allow"}]})"));
  ASSERT_TRUE(browse.has_value()) << browse.error();
  EXPECT_EQ(browse->tool_call.kind, ToolKind::Other);
  EXPECT_EQ(to_permission_req(*browse).title, "open site");
}

TEST(EngineValues, DebugTextsAndJson) {
  EXPECT_EQ(debug_text(StopKind::Completed{}), "Completed");
  EXPECT_EQ(debug_text(StopKind::Cancelled{}), "Cancelled");
  EXPECT_EQ(debug_text(StopKind::Refusal{}), "Refusal");
  EXPECT_EQ(debug_text(StopKind::Error{R"(Internal error: "gone" \ now)"}),
            R"(Error("Internal error: \"gone\" \\ now"))");
  // A missing branch is written as null; the key itself stays in the JSON.
  EXPECT_EQ(support::to_compact(to_json(GeneratedTitle{.title = "Fix It"})),
            R"({"title":"Fix It","branch":null})");
  EXPECT_EQ(support::to_compact(to_json(GeneratedTitle{.title = "Fix It", .branch = "fix-it"})),
            R"({"title":"Fix It","branch":"fix-it"})");
}

TEST(RpcError, TextIsMessageOrCodeThenData) {
  struct Case {
    RpcError error;
    std::string text;
  };
  // The code shows only when the message is empty. Data follows after a colon: a string goes in as
  // plain text without JSON quotes, anything else as compact JSON, so 7 gives "bad: 7". Terminal
  // colour sequences are removed from both the message and the data, and \r\n becomes \n.
  const std::vector<Case> cases = {
      {{.code = -32000, .message = "model unavailable"}, "model unavailable"},
      {{.code = -32000, .message = ""}, "-32000"},
      {{.code = 1, .message = "bad", .data = Json::parse(R"({"a":[1]})")}, R"(bad: {"a":[1]})"},
      {{.code = 1, .message = "bad", .data = Json(7)}, "bad: 7"},
      {RpcError::internal("Process exited with exit status: 1"),
       "Internal error: Process exited with exit status: 1"},
      // The agent's error output as it reached its terminal: colours gone, its lines kept.
      {RpcError::internal("Process exited with exit status: 1: \x1b[91m\x1b[1mError: \x1b[0m"
                          "Unexpected error\r\n\r\nFailed query: CREATE TABLE `workspace`\n"
                          "database is locked"),
       "Internal error: Process exited with exit status: 1: Error: Unexpected error\n\n"
       "Failed query: CREATE TABLE `workspace`\ndatabase is locked"},
      {{.code = -32603, .message = "\x1b[1mInternal\x1b[0m error", .data = Json("said \"no\"")},
       R"(Internal error: said "no")"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.text(), c.text) << c.text;
}

}  // namespace
}  // namespace engine::acp
