#include <gtest/gtest.h>

#include "engine/acp_connection.h"
#include "engine/acp_engine.h"
#include "engine/acp_schema.h"
#include "engine/engine.h"

namespace engine::acp {
namespace {

SessionUpdate parse(const char* json) {
  auto u = parse_session_update(Json::parse(json));
  EXPECT_TRUE(u.has_value()) << json << ": " << (u ? "" : u.error());
  return *u;
}

TEST(DescribeUpdate, LogTextPerKind) {
  struct Case {
    const char* update;
    std::optional<std::string> text;
  };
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
  std::vector<Case> cases = {
      {R"({"sessionUpdate":"mystery"})", "unknown session update `mystery`"},
      {R"({"content":{"type":"text","text":"a"}})", "missing field `sessionUpdate`"},
      {R"({"sessionUpdate":"tool_call","toolCallId":"c","title":"t","kind":"launch"})",
       "unknown kind `launch`"},
      {R"({"sessionUpdate":"tool_call_update","toolCallId":"c","status":"done"})",
       "unknown status `done`"},
      {R"({"sessionUpdate":"tool_call","toolCallId":"c"})", "missing field `title`"},
      {R"({"sessionUpdate":"agent_message_chunk","content":{"type":"video"}})",
       "unknown content block `video`"},
  };
  for (const auto& c : cases) {
    auto u = parse_session_update(Json::parse(c.update));
    ASSERT_FALSE(u.has_value()) << c.update;
    EXPECT_EQ(u.error(), c.error) << c.update;
  }
}

TEST(ToPermissionReq, MapsOptionsInOrderWithNewIds) {
  auto parsed = parse_request_permission(Json::parse(
      R"({"sessionId":"s","toolCall":{"toolCallId":"call_3","title":"echo hi","kind":"execute","status":"pending","locations":[],"rawInput":{"command":"echo hi"}},
    "options":[{"optionId":"once","kind":"allow_once","name":"Allow once"},{"optionId":"always","kind":"allow_always","name":"Always allow"},
               {"optionId":"reject","kind":"reject_once","name":"Reject"},{"optionId":"never","kind":"reject_always","name":"Never"}]})"));
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  PermissionReq a = to_permission_req(*parsed);
  PermissionReq b = to_permission_req(*parsed);
  EXPECT_EQ(a.request_id.size(), 26u);
  EXPECT_NE(a.request_id, b.request_id);
  EXPECT_EQ(a.tool_call_id, "call_3");
  EXPECT_EQ(a.title, "echo hi");
  EXPECT_EQ(a.options, (std::vector<PermChoice>{{"once", "Allow once", "allowOnce"},
                                                {"always", "Always allow", "allowAlways"},
                                                {"reject", "Reject", "rejectOnce"},
                                                {"never", "Never", "rejectAlways"}}));

  auto bare = parse_request_permission(
      Json::parse(R"({"sessionId":"s","toolCall":{"toolCallId":"c"},"options":[]})"));
  ASSERT_TRUE(bare.has_value()) << bare.error();
  PermissionReq c = to_permission_req(*bare);
  EXPECT_EQ(c.title, std::nullopt);
  EXPECT_TRUE(c.options.empty());
}

TEST(EngineValues, DebugTextsAndJson) {
  EXPECT_EQ(debug_text(StopKind::Completed{}), "Completed");
  EXPECT_EQ(debug_text(StopKind::Cancelled{}), "Cancelled");
  EXPECT_EQ(debug_text(StopKind::Refusal{}), "Refusal");
  EXPECT_EQ(debug_text(StopKind::Error{R"(Internal error: "gone" \ now)"}),
            R"(Error("Internal error: \"gone\" \\ now"))");
  EXPECT_EQ(support::to_compact(to_json(GeneratedTitle{.title = "Fix It"})),
            R"({"title":"Fix It","branch":null})");
  EXPECT_EQ(support::to_compact(to_json(GeneratedTitle{.title = "Fix It", .branch = "fix-it"})),
            R"({"title":"Fix It","branch":"fix-it"})");
}

TEST(RpcError, TextIsMessageOrCodeThenData) {
  EXPECT_EQ((RpcError{.code = -32000, .message = "model unavailable"}).text(), "model unavailable");
  EXPECT_EQ((RpcError{.code = -32000, .message = ""}).text(), "-32000");
  EXPECT_EQ((RpcError{.code = 1, .message = "bad", .data = Json::parse(R"({"a":[1]})")}).text(),
            R"(bad: {"a":[1]})");
  EXPECT_EQ(RpcError::internal("Process exited with exit status: 1").text(),
            R"(Internal error: "Process exited with exit status: 1")");
}

}  // namespace
}  // namespace engine::acp
