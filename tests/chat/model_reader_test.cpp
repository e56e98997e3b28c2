/*
 * Checks how JSON text becomes chat entries: which inputs are refused, with the exact error
 * sentence, and which are accepted. Small helpers splice a block, a summary or extra keys into an
 * otherwise valid assistant entry, so a row can concentrate on one part. Tables of such texts go
 * through read_entry, and accepted results are compared with entries built in C++. Other tests
 * write entries with to_json_text and read them back, or hand parsed JSON to attachment_from_json.
 */
#include <gtest/gtest.h>

#include "chat/model.h"

namespace chat::model {
namespace {

struct BadCase {
  std::string name;
  std::string text;
  std::string error;
};

// Stops inside the open `blocks` array, so it becomes valid JSON only once assistant_with() adds
// the block and `]}`. `blocks` has to stay the last key for that.
const char* kAssistantHead =
    R"({"type":"assistant","seq":1,"entryId":"E","status":"completed","origin":"user",)"
    R"("summary":{"collapsed":true,"stepCount":0,"filesEdited":[],"commandsRun":0,"headline":"Responded"},)"
    R"("startedAt":1,"blocks":[)";

std::string assistant_with(const std::string& block) { return kAssistantHead + block + "]}"; }

// A tool block with the required keys and `extra` after them.
std::string tool_with(const std::string& extra) {
  // The raw string leaves the tool object open after `input`, so `extra` must be empty or begin
  // with a comma: `,"diff":{}` ends up as `"input":null,"diff":{}}`. Rows about the required keys
  // spell out their own block, because this helper already supplies valid ones.
  return assistant_with(
      R"({"type":"tool","blockId":"tool-c","callId":"c","name":"bash","status":"pending","input":null)" +
      extra + "}");
}

// An assistant entry without blocks whose summary is `summary`, followed by `extra` keys.
std::string assistant_summary(const std::string& summary, const std::string& extra = "") {
  // `summary` must be a complete JSON value, while `extra` needs its own leading comma because it
  // directly follows `"startedAt":1`.
  return R"({"type":"assistant","seq":1,"entryId":"E","status":"completed","origin":"user",)"
         R"("blocks":[],"summary":)" +
         summary + R"(,"startedAt":1)" + extra + "}";
}
const char* kSummary =
    R"({"collapsed":true,"stepCount":0,"filesEdited":[],"commandsRun":0,"headline":"Responded"})";

// When several things are wrong, one error is reported, and the rows fix which: a missing `type`
// wins over a numeric `block_id`, and with `seq` and `entryId` both absent, `seq` is named.
TEST(ReadEntry, RejectsBrokenRecordsWithTheirSentence) {
  // Columns count from 1. In `{"type":"note"}` column 14 is the closing quote of `note`. In the
  // deep nesting row 307 characters come before the first bracket, and the entry, its `blocks`
  // array and the block already take three levels, so column 432 is the 125th bracket and the
  // 128th level. Changing the helpers' text moves that column.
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
      {"seq past the signed range",
       R"({"type":"system","seq":9223372036854775808,"entryId":"E","kind":"info","text":"t","createdAt":5})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"first missing key in declaration order",
       R"({"type":"system","kind":"info","text":"t","createdAt":5})", "missing field `seq`"},
      {"unknown system kind",
       R"({"type":"system","seq":3,"entryId":"E","kind":"warn","text":"t","createdAt":5})",
       "unknown variant `warn`, expected one of `info`, `success`, `error`"},
      {"unknown turn status",
       R"({"type":"assistant","seq":1,"entryId":"E","status":"done","origin":"user","blocks":[],"summary":{},"startedAt":1})",
       "unknown variant `done`, expected one of `queued`, `streaming`, `awaitingPermission`, "
       "`completed`, `cancelled`, `failed`"},
      {"attachment without url",
       R"({"type":"user","seq":1,"entryId":"E","display":"d","sent":"s","attachments":[{"mime":"m"}],"origin":"user","createdAt":1})",
       "missing field `url`"},
      {"block without type, other keys wrong too", assistant_with(R"({"block_id":5,"text":[]})"),
       "missing field `type`"},
      {"block with two type keys",
       assistant_with(R"({"type":"text","type":"text","block_id":"b","text":"a"})"),
       "duplicate field `type`"},
      {"tool block missing call id and name",
       assistant_with(R"({"type":"tool","blockId":"tool-c","status":"pending","input":null})"),
       "missing field `callId`"},
      {"tool status as a number",
       assistant_with(
           R"({"type":"tool","blockId":"tool-c","callId":"c","name":"bash","status":2,"input":null})"),
       "invalid type: integer `2`, expected string or map"},
      {"null locations", tool_with(R"(,"locations":null)"),
       "invalid type: null, expected a sequence"},
      {"negative line", tool_with(R"(,"locations":[{"path":"p","line":-1}])"),
       "invalid value: integer `-1`, expected u32"},
      {"line past u32", tool_with(R"(,"locations":[{"path":"p","line":4294967296}])"),
       "invalid value: integer `4294967296`, expected u32"},
      {"whole-valued float line", tool_with(R"(,"locations":[{"path":"p","line":3.0}])"),
       "invalid type: floating point `3.0`, expected u32"},
      {"empty diff", tool_with(R"(,"diff":{})"), "missing field `path`"},
      {"fractional start time", tool_with(R"(,"startedAt":1.5)"),
       "invalid type: floating point `1.5`, expected i64"},
      {"negative token count", assistant_summary(kSummary, R"(,"usage":{"cacheRead":-5})"),
       "invalid value: integer `-5`, expected u64"},
      {"collapsed as text",
       assistant_summary(
           R"({"collapsed":"true","stepCount":0,"filesEdited":[],"commandsRun":0,"headline":"h"})"),
       "invalid type: string \"true\", expected a boolean"},
      {"summary without headline",
       assistant_summary(R"({"collapsed":true,"stepCount":0,"filesEdited":[],"commandsRun":0})"),
       "missing field `headline`"},
      {"one bad edited file",
       assistant_summary(
           R"({"collapsed":true,"stepCount":0,"filesEdited":["a",1],"commandsRun":0,"headline":"h"})"),
       "invalid type: integer `1`, expected a string"},
      {"negative step count",
       assistant_summary(
           R"({"collapsed":true,"stepCount":-1,"filesEdited":[],"commandsRun":0,"headline":"h"})"),
       "invalid value: integer `-1`, expected u32"},
      // Problems of the text itself come first and carry their position.
      {"tool input nested 130 levels deep",
       tool_with(R"(,"rawOutput":)" + std::string(130, '[') + std::string(130, ']')),
       "recursion limit exceeded at line 1 column 432"},
      {"trailing characters",
       R"({"type":"system","seq":3,"entryId":"E","kind":"info","text":"t","createdAt":5} x)",
       "trailing characters at line 1 column 80"},
  };
  for (const auto& c : cases) {
    auto read = read_entry(c.text);
    // ASSERT ends the whole test here, because error() must not be read from a result that holds a
    // value. A wrong sentence below only records a failure, and the remaining rows still run.
    ASSERT_FALSE(read.has_value()) << c.name;
    EXPECT_EQ(read.error().text, c.error) << c.name;
  }
}

TEST(ReadEntry, AcceptsAbsentOptionalsAnyKeyOrderAndUnknownKeys) {
  // `type` comes last, so the reader can't count on seeing the tag before the other keys. `foo` is
  // skipped together with the array nested in it.
  auto user = read_entry(
      R"({"seq":-1,"foo":{"any":[1]},"entryId":"E","display":"d","sent":"s","origin":"init","createdAt":2,"type":"user"})");
  // The streamed error() is evaluated only when the assertion fails, so it isn't called on a
  // result with a value.
  ASSERT_TRUE(user.has_value()) << user.error();
  // Members not listed keep their defaults, so this also checks that absent `attachments`,
  // `model`, `variant` and `agent` leave them in place.
  EXPECT_EQ(*user, Entry(UserEntry{.seq = -1,
                                   .entry_id = "E",
                                   .display = "d",
                                   .sent = "s",
                                   .origin = TurnOrigin::Init,
                                   .created_at = 2}));

  // Null counts as absent for `engineSessionId`, `usage` and `endedAt`. Lists are stricter: the
  // refused rows include null `attachments` and null `locations`.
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
  // Comparing the two results with each other shows that null and absent can't be told apart after
  // reading, without restating any defaults.
  EXPECT_EQ(*a, *b);
}

TEST(ReadEntry, ReadsWhatTheRulesAllowInBlocks) {
  struct Case {
    std::string name;
    std::string block;
    Block expected;
  };
  // What `head` reads as with nothing added. The `pending` status and null input aren't set here,
  // so they must match the defaults of ToolBlock.
  const ToolBlock bare{.block_id = "tool-c", .call_id = "c", .name = "bash"};
  // Each call changes a fresh copy of `bare`, so one row can't affect another.
  auto tool = [&](auto change) {
    ToolBlock t = bare;
    change(t);
    return Block(t);
  };
  // Unlike tool_with(), this leaves the closing brace to the rows.
  const std::string head =
      R"({"type":"tool","blockId":"tool-c","callId":"c","name":"bash","status":"pending","input":null)";
  // 4294967295 is the largest u32 and is accepted, while the refused rows include 4294967296. An
  // empty string satisfies a required text key, which is why the empty reasoning block equals a
  // default one.
  std::vector<Case> cases = {
      {"type last", R"({"block_id":"b","text":"a","type":"text"})",
       TextBlock{.block_id = "b", .text = "a"}},
      {"empty texts", R"({"type":"reasoning","block_id":"","text":""})", ReasoningBlock{}},
      {"unknown keys in a file block", R"({"type":"file","block_id":"f","url":"u","x":[{"y":1}]})",
       FileBlock{.block_id = "f", .url = "u"}},
      {"absent locations and nulls", head + R"(,"diff":null,"rawOutput":null,"endedAt":null})",
       Block(bare)},
      {"line limits and a signed start",
       head +
           R"(,"locations":[{"path":"a","line":4294967295},{"path":"b","line":null}],"startedAt":-5})",
       tool([](ToolBlock& t) {
         t.locations = {{.path = "a", .line = 4294967295u}, {.path = "b"}};
         t.started_at = -5;
       })},
  };
  for (const auto& c : cases) {
    auto read = read_entry(assistant_with(c.block));
    ASSERT_TRUE(read.has_value()) << c.name << ": " << read.error();
    const auto& blocks = std::get<AssistantEntry>(*read).blocks;
    // ASSERT is needed because blocks[0] would be out of bounds on an empty list.
    ASSERT_EQ(blocks.size(), 1u) << c.name;
    EXPECT_EQ(blocks[0], c.expected) << c.name;
  }

  auto empty_usage = read_entry(assistant_summary(kSummary, R"(,"usage":{})"));
  ASSERT_TRUE(empty_usage.has_value()) << empty_usage.error();
  // An empty `usage` object gives a present Usage without counts. An unset optional would compare
  // unequal to `Usage{}`, so this keeps `{}` distinct from null.
  EXPECT_EQ(std::get<AssistantEntry>(*empty_usage).usage, Usage{});
}

TEST(ReadEntry, WrittenEntriesReadBackEqual) {
  // Together these cover the three entry types and the four block types. Easily damaged values are
  // included: a newline inside a text, and an integer beside 2.5 in the tool input.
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
    // Equality is on the typed entry, not on its text, so a member set above that both writer and
    // reader forgot would still show up as a lost value.
    EXPECT_EQ(*back, e) << to_json_text(e);
  }

  // The one exception: a raw output that is JSON null itself is written as null, read as none.
  ToolBlock null_output{.block_id = "tool-c", .call_id = "c", .name = "bash", .raw_output = Json()};
  auto back = read_entry(to_json_text(AssistantEntry{.blocks = {null_output}}));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(std::get<ToolBlock>(std::get<AssistantEntry>(*back).blocks.at(0)).raw_output,
            std::nullopt);
}

TEST(AttachmentFromJson, TakesObjectsOnly) {
  // The input is a parsed value, not text. The unknown key is ignored and the missing `filename`
  // stays unset.
  auto object = attachment_from_json(Json::parse(R"({"mime":"image/png","url":"u","extra":1})"));
  ASSERT_TRUE(object.has_value()) << object.error();
  // The extra parentheses keep the commas inside the braces from being taken as macro argument
  // separators.
  EXPECT_EQ(*object, (Attachment{.mime = "image/png", .url = "u"}));
  struct Case {
    const char* json;
    const char* error;
  };
  // Arrays of two, three and four elements are refused alike, even the one whose elements line up
  // with mime, url and filename.
  const std::vector<Case> refused = {
      {R"(["image/png","u","f.png"])", "invalid type: sequence, expected struct Attachment"},
      {R"(["image/png","u"])", "invalid type: sequence, expected struct Attachment"},
      {R"(["image/png","u","f.png","x"])", "invalid type: sequence, expected struct Attachment"},
      {R"("image/png")", "invalid type: string \"image/png\", expected struct Attachment"},
      {"null", "invalid type: null, expected struct Attachment"},
      {R"({"url":"u"})", "missing field `mime`"},
  };
  for (const Case& c : refused) {
    auto got = attachment_from_json(Json::parse(c.json));
    ASSERT_FALSE(got.has_value()) << c.json;
    EXPECT_EQ(got.error().text, c.error) << c.json;
  }
}

}  // namespace
}  // namespace chat::model
