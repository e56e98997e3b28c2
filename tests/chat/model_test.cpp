/*
 * Fixes the exact JSON that chat records are written as, including key order, key spelling and how
 * unset members appear. Entries built in C++ go through to_json_text, and also through to_json and
 * support::to_compact, and both results must match. Config options are checked through to_json
 * alone. The last test takes enumeration values to text and back, refuses near misses and checks
 * which turn statuses count as final.
 */
#include "chat/model.h"

#include <gtest/gtest.h>

namespace chat::model {
namespace {

// `json` is compared as a plain string, so reordered keys or added spaces fail a row even when the
// JSON means the same.
struct WriteCase {
  std::string name;
  Entry entry;
  std::string json;
};

// Sets all the optional members, in contrast to the bare `tool-c2` block that is written beside
// it. The nulls sit one level down: the diff has no old text and the second location has no line.
ToolBlock full_tool() {
  return ToolBlock{
      .block_id = "tool-c1",
      .call_id = "c1",
      .name = "edit",
      .title = "Edit main.rs",
      .status = ToolStatus::Completed,
      .input = Json::parse(R"({"file":"main.rs"})"),
      .output = "done",
      .diff = DiffBlock{.path = "main.rs", .old_text = std::nullopt, .new_text = "fn main(){}"},
      .locations = {ToolLocation{.path = "main.rs", .line = 3}, ToolLocation{.path = "lib.rs"}},
      .raw_output = Json::parse(R"({"ok":true})"),
      .started_at = 10,
      .ended_at = 20,
  };
}

TEST(ChatRecordsJson, WritesEveryKeyInOrderWithNullsAndEmptyLists) {
  // Members left out of an initializer still appear in the output, as null, `[]` or their default:
  // the queued assistant sets three members and still writes `"origin":"user"` and a full summary.
  // Tool blocks write `blockId` and the other kinds `block_id`, so renaming either here would
  // break reading. Quotes and newlines are escaped, but `é` stays as it is.
  std::vector<WriteCase> cases = {
      {"user without attachments",
       UserEntry{.seq = 1, .entry_id = "E1", .display = "hi", .sent = "hi", .created_at = 5},
       R"({"type":"user","seq":1,"entryId":"E1","display":"hi","sent":"hi","attachments":[],)"
       R"("model":null,"variant":null,"agent":null,"origin":"user","createdAt":5})"},
      {"user with everything",
       UserEntry{.seq = 2,
                 .entry_id = "E2",
                 .display = "d \"q\" é",
                 .sent = "s\n",
                 .attachments = {Attachment{.mime = "image/png",
                                            .url = "data:image/png;base64,QUJD",
                                            .filename = "a.png"},
                                 Attachment{.mime = "image/gif", .url = "https://x/y.gif"}},
                 .model = "p/m",
                 .variant = "high",
                 .agent = "build",
                 .origin = TurnOrigin::Autofix,
                 .created_at = -1},
       R"({"type":"user","seq":2,"entryId":"E2","display":"d \"q\" é","sent":"s\n",)"
       R"("attachments":[{"mime":"image/png","url":"data:image/png;base64,QUJD","filename":"a.png"},)"
       R"({"mime":"image/gif","url":"https://x/y.gif","filename":null}],"model":"p/m",)"
       R"("variant":"high","agent":"build","origin":"autofix","createdAt":-1})"},
      {"queued assistant", AssistantEntry{.seq = 3, .entry_id = "E3", .started_at = 7},
       R"({"type":"assistant","seq":3,"entryId":"E3","engineSessionId":null,"status":"queued",)"
       R"("origin":"user","blocks":[],"summary":{"collapsed":false,"stepCount":0,"filesEdited":[],)"
       R"("commandsRun":0,"headline":""},"usage":null,"startedAt":7,"endedAt":null,"endReason":null})"},
      {"assistant with every block kind and both id keys",
       AssistantEntry{.seq = 4,
                      .entry_id = "E4",
                      .engine_session_id = 9,
                      .status = TurnStatus::AwaitingPermission,
                      .origin = TurnOrigin::Slash,
                      .blocks = {TextBlock{.block_id = "text-1", .text = "a"},
                                 ReasoningBlock{.block_id = "thought-2", .text = "b"}, full_tool(),
                                 ToolBlock{.block_id = "tool-c2", .call_id = "c2", .name = "tool"},
                                 FileBlock{.block_id = "file-3", .url = "data:x"}},
                      .summary = CollapseSummary{.collapsed = true,
                                                 .step_count = 2,
                                                 .files_edited = {"main.rs"},
                                                 .commands_run = 0,
                                                 .headline = "Edited 1 file"},
                      .usage = Usage{.input = 1, .cache_write = 2},
                      .started_at = 1,
                      .ended_at = 2,
                      .end_reason = "Grovekeep was closed while this turn ran."},
       R"({"type":"assistant","seq":4,"entryId":"E4","engineSessionId":9,)"
       R"("status":"awaitingPermission","origin":"slash","blocks":[)"
       R"({"type":"text","block_id":"text-1","text":"a"},)"
       R"({"type":"reasoning","block_id":"thought-2","text":"b"},)"
       R"({"type":"tool","blockId":"tool-c1","callId":"c1","name":"edit","title":"Edit main.rs",)"
       R"("status":"completed","input":{"file":"main.rs"},"output":"done",)"
       R"("diff":{"path":"main.rs","oldText":null,"newText":"fn main(){}"},)"
       R"("locations":[{"path":"main.rs","line":3},{"path":"lib.rs","line":null}],)"
       R"("rawOutput":{"ok":true},"startedAt":10,"endedAt":20},)"
       R"({"type":"tool","blockId":"tool-c2","callId":"c2","name":"tool","title":null,)"
       R"("status":"pending","input":null,"output":null,"diff":null,"locations":[],)"
       R"("rawOutput":null,"startedAt":null,"endedAt":null},)"
       R"({"type":"file","block_id":"file-3","name":null,"mime":null,"url":"data:x"}],)"
       R"("summary":{"collapsed":true,"stepCount":2,"filesEdited":["main.rs"],"commandsRun":0,)"
       R"("headline":"Edited 1 file"},"usage":{"input":1,"output":null,"reasoning":null,)"
       R"("cacheRead":null,"cacheWrite":2},"startedAt":1,"endedAt":2,)"
       R"("endReason":"Grovekeep was closed while this turn ran."})"},
      {"system",
       SystemEntry{
           .seq = 5, .entry_id = "E5", .kind = SystemKind::Error, .text = "t", .created_at = 3},
       R"({"type":"system","seq":5,"entryId":"E5","kind":"error","text":"t","createdAt":3,)"
       R"("keptAnswer":null})"},
      {"system line about a kept answer",
       SystemEntry{.seq = 6,
                   .entry_id = "E6",
                   .kind = SystemKind::Error,
                   .text = "t",
                   .created_at = 3,
                   .kept_answer = "E4"},
       R"({"type":"system","seq":6,"entryId":"E6","kind":"error","text":"t","createdAt":3,)"
       R"("keptAnswer":"E4"})"},
  };
  // The first check ties to_json_text to the literal, the second ties to_json to to_json_text. A
  // new key therefore has to appear in both outputs at the same place.
  for (const auto& c : cases) {
    EXPECT_EQ(to_json_text(c.entry), c.json) << c.name;
    // The stored text is written directly; events carry the Json form. They must agree.
    EXPECT_EQ(to_json_text(c.entry), support::to_compact(to_json(c.entry))) << c.name;
  }
}

TEST(ChatRecordsJson, ConfigOptionsWriteNullsForAbsentTexts) {
  // Each choice leaves out what the other sets, a description or a group, so both keys are seen
  // once with a text and once as null.
  std::vector<ConfigOption> options = {
      ConfigOption{.id = "model",
                   .name = "Model",
                   .category = "model",
                   .current_value = "p/a",
                   .choices = {ConfigChoice{.value = "p/a", .name = "A", .group = "Fast"},
                               ConfigChoice{.value = "p/b", .name = "B", .description = "d"}}}};
  EXPECT_EQ(support::to_compact(to_json(options)),
            R"([{"id":"model","name":"Model","description":null,"category":"model",)"
            R"("currentValue":"p/a","choices":[{"value":"p/a","name":"A","description":null,)"
            R"("group":"Fast"},{"value":"p/b","name":"B","description":"d","group":null}]}])");
}

TEST(ChatRecordsJson, EnumerationTextsRoundTripExactly) {
  // The cast relies on the enumerators running from 0 without gaps and on `Failed` being last. A
  // status added after it would be skipped until the bound is moved.
  for (int i = 0; i <= int(TurnStatus::Failed); ++i) {
    auto v = TurnStatus(i);
    // The type is spelled out because a text alone can't say which enumeration is meant. Two
    // values sharing one text would fail here, since one would read back as the other.
    EXPECT_EQ(from_text<TurnStatus>(to_text(v)), v);
  }
  // The same holds here, with `Autofix` as the last origin.
  for (int i = 0; i <= int(TurnOrigin::Autofix); ++i) {
    auto v = TurnOrigin(i);
    EXPECT_EQ(from_text<TurnOrigin>(to_text(v)), v);
  }
  // A round trip passes with any spelling that both directions share, so a few texts are also
  // fixed literally.
  EXPECT_EQ(from_text<TurnStatus>("awaitingPermission"), TurnStatus::AwaitingPermission);
  // Matching is case sensitive: `user` is an origin, `User` gives no value.
  EXPECT_EQ(from_text<TurnOrigin>("User"), std::nullopt);
  // `in_progress` isn't accepted as another spelling of `running`.
  EXPECT_EQ(from_text<ToolStatus>("in_progress"), std::nullopt);
  EXPECT_EQ(from_text<ToolStatus>("running"), ToolStatus::Running);
  EXPECT_EQ(from_text<SessionReason>("compacted"), SessionReason::Compacted);
  EXPECT_TRUE(is_final(TurnStatus::Cancelled));
  // A turn that waits for permission isn't over yet, unlike a cancelled one.
  EXPECT_FALSE(is_final(TurnStatus::AwaitingPermission));
}

}  // namespace
}  // namespace chat::model
