#include <gtest/gtest.h>

#include "chat/model.h"

namespace chat::model {
namespace {

struct BadCase {
  std::string name;
  std::string text;
  std::string error;
};

const char* kAssistantHead =
    R"({"type":"assistant","seq":1,"entryId":"E","status":"completed","origin":"user",)"
    R"("summary":{"collapsed":true,"stepCount":0,"filesEdited":[],"commandsRun":0,"headline":"Responded"},)"
    R"("startedAt":1,"blocks":[)";

std::string assistant_with(const std::string& block) { return kAssistantHead + block + "]}"; }

TEST(ReadEntry, RejectsBrokenRecordsWithTheirSentence) {
  std::vector<BadCase> cases = {
      {"text block with the tool block's id key",
       assistant_with(R"({"type":"text","blockId":"text-1","text":"a"})"),
       "missing field `block_id`"},
      {"tool block with the text block's id key",
       assistant_with(
           R"({"type":"tool","block_id":"tool-c","callId":"c","name":"bash","status":"pending","input":null})"),
       "missing field `blockId`"},
      {"tool block without input",
       assistant_with(
           R"({"type":"tool","blockId":"tool-c","callId":"c","name":"bash","status":"pending"})"),
       "missing field `input`"},
      {"protocol status text in a tool block",
       assistant_with(
           R"({"type":"tool","blockId":"tool-c","callId":"c","name":"bash","status":"in_progress","input":null})"),
       "unknown variant `in_progress`, expected one of `pending`, `running`, `completed`, "
       "`failed`"},
      {"unknown block tag", assistant_with(R"({"type":"image","block_id":"x"})"),
       "unknown variant `image`, expected one of `text`, `reasoning`, `tool`, `file`"},
      {"unknown entry tag", R"({"type":"note"})",
       "unknown variant `note`, expected one of `user`, `assistant`, `system` at line 1 column 14"},
      {"no tag", R"({"seq":1})", "missing field `type` at line 1 column 9"},
      {"repeated key",
       R"({"type":"system","seq":3,"entryId":"E","entryId":"F","kind":"info","text":"t","createdAt":5})",
       "duplicate field `entryId`"},
      {"upper-case origin",
       R"({"type":"user","seq":1,"entryId":"E","display":"d","sent":"s","origin":"User","createdAt":1})",
       "unknown variant `User`, expected one of `user`, `slash`, `lifecycle`, `init`, `autofix`"},
      {"null attachments",
       R"({"type":"user","seq":1,"entryId":"E","display":"d","sent":"s","attachments":null,"origin":"user","createdAt":1})",
       "invalid type: null, expected a sequence"},
      {"missing summary",
       R"({"type":"assistant","seq":1,"entryId":"E","status":"queued","origin":"user","blocks":[],"startedAt":1})",
       "missing field `summary`"},
      {"fractional seq",
       R"({"type":"system","seq":1.0,"entryId":"E","kind":"info","text":"t","createdAt":5})",
       "invalid type: floating point `1.0`, expected i64"},
  };
  for (const auto& c : cases) {
    auto read = read_entry(c.text);
    ASSERT_FALSE(read.has_value()) << c.name;
    EXPECT_EQ(read.error(), c.error) << c.name;
  }
}

TEST(ReadEntry, AcceptsAbsentOptionalsAnyKeyOrderAndUnknownKeys) {
  auto user = read_entry(
      R"({"seq":-1,"foo":{"any":[1]},"entryId":"E","display":"d","sent":"s","origin":"init","createdAt":2,"type":"user"})");
  ASSERT_TRUE(user.has_value()) << user.error();
  EXPECT_EQ(*user, Entry(UserEntry{.seq = -1,
                                   .entry_id = "E",
                                   .display = "d",
                                   .sent = "s",
                                   .origin = TurnOrigin::Init,
                                   .created_at = 2}));

  std::string with_nulls =
      R"({"type":"assistant","seq":1,"entryId":"E","engineSessionId":null,"status":"failed","origin":"user","blocks":[],)"
      R"("summary":{"collapsed":true,"stepCount":0,"filesEdited":[],"commandsRun":0,"headline":"Responded"},)"
      R"("usage":null,"startedAt":1,"endedAt":null})";
  std::string without =
      R"({"type":"assistant","seq":1,"entryId":"E","status":"failed","origin":"user","blocks":[],)"
      R"("summary":{"collapsed":true,"stepCount":0,"filesEdited":[],"commandsRun":0,"headline":"Responded"},)"
      R"("startedAt":1})";
  auto a = read_entry(with_nulls);
  auto b = read_entry(without);
  ASSERT_TRUE(a.has_value()) << a.error();
  ASSERT_TRUE(b.has_value()) << b.error();
  EXPECT_EQ(*a, *b);
}

TEST(ReadEntry, WrittenEntriesReadBackEqual) {
  std::vector<Entry> entries = {
      UserEntry{.seq = 1,
                .entry_id = "E1",
                .display = "hi",
                .sent = "hi",
                .attachments = {{.mime = "image/png",
                                 .url = "data:image/png;base64,QQ==",
                                 .filename = "a.png"}},
                .model = "p/m",
                .origin = TurnOrigin::Lifecycle,
                .created_at = 5},
      AssistantEntry{
          .seq = 2,
          .entry_id = "E2",
          .engine_session_id = 4,
          .status = TurnStatus::Streaming,
          .blocks = {TextBlock{.block_id = "text-1", .text = "a\nb"},
                     ReasoningBlock{.block_id = "thought-2", .text = "t"},
                     ToolBlock{.block_id = "tool-c",
                               .call_id = "c",
                               .name = "edit",
                               .title = "Edit",
                               .status = ToolStatus::Failed,
                               .input = Json::parse(R"({"file":"x","n":[1,2.5]})"),
                               .output = "o",
                               .diff = DiffBlock{.path = "x", .old_text = "a", .new_text = "b"},
                               .locations = {{.path = "x", .line = 7}},
                               .raw_output = Json("raw"),
                               .started_at = 1,
                               .ended_at = 2},
                     FileBlock{.block_id = "file-3", .name = "n", .mime = "image/png", .url = "u"}},
          .summary = {.collapsed = true,
                      .step_count = 2,
                      .files_edited = {"x"},
                      .headline = "Edited 1 file"},
          .usage = Usage{.output = 3},
          .started_at = 1,
          .ended_at = 9},
      SystemEntry{
          .seq = 3, .entry_id = "E3", .kind = SystemKind::Success, .text = "ok", .created_at = 1},
  };
  for (const Entry& e : entries) {
    auto back = read_entry(to_json_text(e));
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, e) << to_json_text(e);
  }
}

TEST(AttachmentFromJson, TakesObjectsAndThreeElementArrays) {
  auto object = attachment_from_json(Json::parse(R"({"mime":"image/png","url":"u","extra":1})"));
  ASSERT_TRUE(object.has_value()) << object.error();
  EXPECT_EQ(*object, (Attachment{.mime = "image/png", .url = "u"}));
  auto array = attachment_from_json(Json::parse(R"(["image/png","u","f.png"])"));
  ASSERT_TRUE(array.has_value()) << array.error();
  EXPECT_EQ(*array, (Attachment{.mime = "image/png", .url = "u", .filename = "f.png"}));
  EXPECT_FALSE(attachment_from_json(Json::parse(R"(["image/png","u"])")).has_value());
  auto missing = attachment_from_json(Json::parse(R"({"url":"u"})"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "missing field `mime`");
}

}  // namespace
}  // namespace chat::model
