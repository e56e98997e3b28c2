/*
 * Feeds JSON session updates through the protocol parser into a TurnAssembler, then checks the
 * blocks it has built and, in some tests, the change that apply reports for an update. The
 * assembler keeps its blocks and numbering from one apply to the next, so the order of updates
 * matters and each table row starts with a new assembler. Time comes from a callback, which lets
 * the tests move the clock between updates. The last test stands apart: it checks how parsed
 * configuration options are mapped to the model's form.
 */
#include "chat/assembler.h"

#include <gtest/gtest.h>

namespace chat::assembler {
namespace {

namespace acp = engine::acp;
using model::Block;
using model::Json;

// Updates written as the agent sends them, so the tests also cover the protocol parsing.
acp::SessionUpdate parse(const std::string& json) {
  auto u = acp::parse_session_update(Json::parse(json));
  EXPECT_TRUE(u.has_value()) << json << ": " << (u ? "" : u.error().text);
  return *u;
}

// The text and id are pasted into the JSON unescaped, so they must not hold quotes or backslashes.
// An empty id leaves messageId out altogether instead of sending an empty one, and the two forms
// lead to different block ids: text-1 without an id, text-m1.1 with m1.
std::string msg(const std::string& text, const std::string& id = "") {
  std::string mid = id.empty() ? "" : R"(,"messageId":")" + id + "\"";
  return R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":")" + text +
         "\"}" + mid + "}";
}
std::string thought(const std::string& text, const std::string& id = "") {
  std::string mid = id.empty() ? "" : R"(,"messageId":")" + id + "\"";
  return R"({"sessionUpdate":"agent_thought_chunk","content":{"type":"text","text":")" + text +
         "\"}" + mid + "}";
}
// The kind is execute, which is what makes the block's name bash. Calling this again with the same
// id announces the same call again and doesn't make a second block.
std::string tool_call(const std::string& id, const std::string& status = "pending") {
  return R"({"sessionUpdate":"tool_call","toolCallId":")" + id +
         R"(","title":"bash","kind":"execute","status":")" + status + "\"}";
}

// A time the tests set by hand. The function it hands out holds a pointer to this object, so the
// Clock must outlive the assembler and is declared before it; a new value of now is seen at the
// assembler's next reading.
struct Clock {
  int64_t now = 1000;
  TurnAssembler::Clock fn() {
    return [this] { return now; };
  }
};

std::vector<std::string> ids(const TurnAssembler& a) {
  std::vector<std::string> out;
  for (const Block& b : a.blocks()) out.push_back(model::block_id(b));
  return out;
}

// A wrong index or a block of another kind throws here, which fails the test. The result refers to
// the assembler's own block, so the tests fetch it again after further updates.
const model::ToolBlock& tool_at(const TurnAssembler& a, size_t i) {
  return std::get<model::ToolBlock>(a.blocks().at(i));
}

// One scripted run: changes holds one entry per update, with nullopt where the update touches no
// block, and block_ids is the full list at the end, in order.
struct SequenceCase {
  std::string name;
  std::vector<std::string> updates;
  std::vector<std::optional<BlockChange>> changes;
  std::vector<std::string> block_ids;
};

TEST(TurnAssembler, BlockIdSequences) {
  // The appended text is just the new piece, not the block's whole text: after "a" and "b" the
  // change carries "b".
  auto grew = [](std::string text, size_t i) {
    return std::optional<BlockChange>(BlockChange{.appended = std::move(text), .index = i});
  };
  // A change with an index and no appended text stands for a new block here, but a tool block
  // updated in place is reported the same way, so it doesn't by itself mean that the list grew.
  auto added = [](size_t i) { return std::optional<BlockChange>(BlockChange{.index = i}); };
  // One counter numbers the text, thought and file blocks of a turn, with or without a message id,
  // and tool blocks take no number. So m1, tool c1, m1 gives text-m1.1, tool-c1, text-m1.2, and a
  // first block of m2 after one of m1 is text-m2.2. The number keeps ids distinct when a message
  // resumes after another block.
  std::vector<SequenceCase> cases = {
      {"chunks without ids grow one block",
       {msg("a"), msg("b"), msg("c")},
       {added(0), grew("b", 0), grew("c", 0)},
       {"text-1"}},
      {"interleaved kinds start new blocks",
       {msg("a"), thought("t"), msg("b")},
       {added(0), added(1), added(2)},
       {"text-1", "thought-2", "text-3"}},
      {"message ids pick their block",
       {msg("a", "m1"), msg("b", "m1"), msg("c", "m2")},
       {added(0), grew("b", 0), added(1)},
       {"text-m1.1", "text-m2.2"}},
      {"a message continued after a tool call gets a new block",
       {msg("a", "m1"), tool_call("c1"), msg("b", "m1"), msg("c", "m1")},
       {added(0), added(1), added(2), grew("c", 2)},
       {"text-m1.1", "tool-c1", "text-m1.2"}},
      {"ids keep counting across kinds",
       {msg("a", "m1"), thought("t", "m1"), msg("b", "m1")},
       {added(0), added(1), added(2)},
       {"text-m1.1", "thought-m1.2", "text-m1.3"}},
      {"updates that carry no block",
       {R"({"sessionUpdate":"agent_message_chunk","content":{"type":"audio","data":"AA","mimeType":"audio/wav"}})",
        R"({"sessionUpdate":"plan","entries":[{"content":"x","priority":"high","status":"pending"}]})",
        R"({"sessionUpdate":"usage_update","used":5,"size":10})",
        R"({"sessionUpdate":"user_message_chunk","content":{"type":"text","text":"hi"}})",
        R"({"sessionUpdate":"available_commands_update","availableCommands":[]})",
        R"({"sessionUpdate":"current_mode_update","currentModeId":"plan"})",
        R"({"sessionUpdate":"session_info_update","title":null})"},
       {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
        std::nullopt},
       {}},
      {"an image chunk becomes a file block and ends text growth",
       {msg("a"),
        R"({"sessionUpdate":"agent_message_chunk","content":{"type":"image","data":"QUJD","mimeType":"image/png"}})",
        msg("b")},
       {added(0), added(1), added(2)},
       {"text-1", "file-2", "text-3"}},
  };
  for (const auto& c : cases) {
    Clock clock;
    TurnAssembler a(clock.fn());
    // The loop below indexes both lists by the same i, so a row with too few changes must stop
    // here.
    ASSERT_EQ(c.updates.size(), c.changes.size()) << c.name;
    for (size_t i = 0; i < c.updates.size(); ++i) {
      EXPECT_EQ(a.apply(parse(c.updates[i])), c.changes[i]) << c.name << " update " << i;
    }
    EXPECT_EQ(ids(a), c.block_ids) << c.name;
  }
}

TEST(TurnAssembler, TextIsJoinedAcrossBlankChunks) {
  TurnAssembler a;
  // Empty pieces neither end the block nor start one, and the lone space must survive, since
  // without it the result would be "Helloworld".
  for (const char* piece : {"Hello", "", " ", "world", ""}) a.apply(parse(msg(piece)));
  ASSERT_EQ(a.blocks().size(), 1u);
  EXPECT_EQ(std::get<model::TextBlock>(a.blocks()[0]).text, "Hello world");
}

TEST(TurnAssembler, ImageUrlPrefersUri) {
  TurnAssembler a;
  a.apply(parse(
      R"({"sessionUpdate":"agent_message_chunk","content":{"type":"image","data":"QUJD","mimeType":"image/png"}})"));
  a.apply(parse(
      R"({"sessionUpdate":"agent_message_chunk","content":{"type":"image","data":"QUJD","mimeType":"image/gif","uri":"file:///x.gif"}})"));
  // With no uri, the URL is built from the mime type and the base64 data as they came. The second
  // image carries both data and a uri, and the uri wins.
  EXPECT_EQ(std::get<model::FileBlock>(a.blocks()[0]),
            (model::FileBlock{
                .block_id = "file-1", .mime = "image/png", .url = "data:image/png;base64,QUJD"}));
  EXPECT_EQ(std::get<model::FileBlock>(a.blocks()[1]).url, "file:///x.gif");
}

TEST(TurnAssembler, ReannouncedToolKeepsPositionAndStartTime) {
  Clock clock;
  TurnAssembler a(clock.fn());
  a.apply(parse(tool_call("c1")));
  a.apply(parse(msg("between")));
  clock.now = 2000;
  // The same call id arrives again at time 2000, with a text block now last in the list. The title
  // and status are replaced in block 0, while the start time stays at 1000.
  auto change = a.apply(parse(
      R"({"sessionUpdate":"tool_call","toolCallId":"c1","title":"ls -la","kind":"execute","status":"in_progress"})"));
  EXPECT_EQ(change, (BlockChange{.index = 0}));
  ASSERT_EQ(a.blocks().size(), 2u);
  EXPECT_EQ(tool_at(a, 0).title, "ls -la");
  EXPECT_EQ(tool_at(a, 0).status, model::ToolStatus::Running);
  EXPECT_EQ(tool_at(a, 0).started_at, 1000);
}

TEST(TurnAssembler, EndTimeIsTheFirstFinish) {
  Clock clock;
  TurnAssembler a(clock.fn());
  a.apply(parse(tool_call("c1")));
  clock.now = 1500;
  a.apply(
      parse(R"({"sessionUpdate":"tool_call_update","toolCallId":"c1","status":"in_progress"})"));
  EXPECT_EQ(tool_at(a, 0).ended_at, std::nullopt);
  // The call completes at 2000 and is reported as failed at 3000. The later report changes the
  // status but not the end time, so a duration taken from the block stays 1000.
  clock.now = 2000;
  a.apply(parse(R"({"sessionUpdate":"tool_call_update","toolCallId":"c1","status":"completed"})"));
  clock.now = 3000;
  a.apply(parse(R"({"sessionUpdate":"tool_call_update","toolCallId":"c1","status":"failed"})"));
  EXPECT_EQ(tool_at(a, 0).started_at, 1000);
  EXPECT_EQ(tool_at(a, 0).ended_at, 2000);
  EXPECT_EQ(tool_at(a, 0).status, model::ToolStatus::Failed);
}

TEST(TurnAssembler, UpdateMergesOnlyTheFieldsItCarries) {
  TurnAssembler a;
  a.apply(parse(
      R"({"sessionUpdate":"tool_call","toolCallId":"c1","title":"Read a.txt","kind":"read","status":"pending","rawInput":{"path":"a.txt"},"locations":[{"path":"a.txt","line":4}]})"));
  a.apply(parse(
      R"({"sessionUpdate":"tool_call_update","toolCallId":"c1","status":"completed","content":[{"type":"content","content":{"type":"text","text":"one"}},{"type":"diff","path":"a.txt","oldText":"x","newText":"y"},{"type":"content","content":{"type":"text","text":""}},{"type":"content","content":{"type":"text","text":"two"}},{"type":"diff","path":"b.txt","newText":"z"},{"type":"terminal","terminalId":"t1"}],"rawOutput":{"exit":0}})"));
  // The name, title, input and locations come from the first message, because the update doesn't
  // carry them. Of the two diffs the later one, b.txt, is kept, and it has no old text because
  // none was sent. The terminal entry adds nothing to the output.
  const auto& t = tool_at(a, 0);
  EXPECT_EQ(t.name, "read");
  EXPECT_EQ(t.title, "Read a.txt");
  EXPECT_EQ(t.input, Json::parse(R"({"path":"a.txt"})"));
  EXPECT_EQ(t.output, "one\n\ntwo");
  EXPECT_EQ(t.diff, (model::DiffBlock{.path = "b.txt", .new_text = "z"}));
  EXPECT_EQ(t.locations, (std::vector<model::ToolLocation>{{.path = "a.txt", .line = 4}}));
  EXPECT_EQ(t.raw_output, Json::parse(R"({"exit":0})"));
}

TEST(ToolBlock, NamesAndOutputs) {
  struct Case {
    std::string name;
    std::string update;
    std::string tool_name;
    std::optional<std::string> title;
    std::optional<std::string> output;
    model::ToolStatus status;
  };
  // The kind decides the name unless it is other or absent. Then a string in the input's tool
  // member is used, next the title's first word in lower case, and last the plain word tool. A
  // tool member of 5 is no string, so "  Read  file.txt" gives read. An empty title is stored as
  // no title, and an update for an unknown call creates its block.
  std::vector<Case> cases = {
      {"execute is bash", tool_call("c"), "bash", "bash", std::nullopt, model::ToolStatus::Pending},
      {"switch_mode keeps its name",
       R"({"sessionUpdate":"tool_call","toolCallId":"c","title":"","kind":"switch_mode"})",
       "switch_mode", std::nullopt, std::nullopt, model::ToolStatus::Pending},
      {"other: the input's tool member",
       R"({"sessionUpdate":"tool_call","toolCallId":"c","title":"Whatever","kind":"other","rawInput":{"tool":"TodoWrite"}})",
       "TodoWrite", "Whatever", std::nullopt, model::ToolStatus::Pending},
      {"other: the title's first word, lower-cased",
       R"({"sessionUpdate":"tool_call","toolCallId":"c","title":"  Read  file.txt","rawInput":{"tool":5}})",
       "read", "  Read  file.txt", std::nullopt, model::ToolStatus::Pending},
      {"other: nothing to go by", R"({"sessionUpdate":"tool_call","toolCallId":"c","title":""})",
       "tool", std::nullopt, std::nullopt, model::ToolStatus::Pending},
      {"update of an unknown call",
       R"({"sessionUpdate":"tool_call_update","toolCallId":"c","rawInput":{"tool":"webfetch"}})",
       "webfetch", std::nullopt, std::nullopt, model::ToolStatus::Pending},
      {"update of an unknown call with a title and status",
       R"({"sessionUpdate":"tool_call_update","toolCallId":"c","title":"Grep foo","status":"in_progress"})",
       "grep", "Grep foo", std::nullopt, model::ToolStatus::Running},
      {"only empty text gives no output",
       R"({"sessionUpdate":"tool_call_update","toolCallId":"c","content":[{"type":"content","content":{"type":"text","text":""}}]})",
       "tool", std::nullopt, std::nullopt, model::ToolStatus::Pending},
      {"non-text content adds nothing",
       R"({"sessionUpdate":"tool_call_update","toolCallId":"c","content":[{"type":"content","content":{"type":"image","data":"AA","mimeType":"image/png"}},{"type":"content","content":{"type":"text","text":"b"}}]})",
       "tool", std::nullopt, "b", model::ToolStatus::Pending},
  };
  for (const auto& c : cases) {
    TurnAssembler a;
    a.apply(parse(c.update));
    const auto& t = tool_at(a, 0);
    EXPECT_EQ(t.block_id, "tool-c") << c.name;
    EXPECT_EQ(t.call_id, "c") << c.name;
    EXPECT_EQ(t.name, c.tool_name) << c.name;
    EXPECT_EQ(t.title, c.title) << c.name;
    EXPECT_EQ(t.output, c.output) << c.name;
    EXPECT_EQ(t.status, c.status) << c.name;
    // This assembler runs on its default clock, so the test can check that a start time exists but
    // not its value.
    EXPECT_TRUE(t.started_at.has_value()) << c.name;
  }
}

TEST(MapConfigOptions, FlattensGroupsAndMapsCategories) {
  Json raw = Json::parse(R"([
    {"id":"model","name":"Model","category":"model","type":"select","currentValue":"b",
     "options":[{"group":"g1","name":"Fast","options":[{"value":"a","name":"A"},{"value":"b","name":"B","description":"bee"}]},
                {"group":"g2","name":"Smart","options":[{"value":"c","name":"C"}]}]},
    {"id":"effort","name":"Effort","description":"how hard","category":"thought_level","type":"select","currentValue":"high",
     "options":[{"value":"high","name":"High"}]},
    {"id":"x","name":"X","category":"model_config","type":"select","currentValue":"1","options":[]},
    {"id":"y","name":"Y","category":"_custom","type":"select","currentValue":"1","options":[]},
    {"id":"z","name":"Z","type":"select","currentValue":"1","options":[]}
  ])");
  // Groups are flattened into one list of choices in their order. Each choice takes its group's
  // name, such as Fast, and the group's id g1 is dropped.
  auto mapped = map_config_options(acp::parse_config_options(&raw));
  ASSERT_EQ(mapped.size(), 5u);
  EXPECT_EQ(mapped[0],
            (model::ConfigOption{
                .id = "model",
                .name = "Model",
                .category = "model",
                .current_value = "b",
                .choices = {{.value = "a", .name = "A", .group = "Fast"},
                            {.value = "b", .name = "B", .description = "bee", .group = "Fast"},
                            {.value = "c", .name = "C", .group = "Smart"}}}));
  // The option's choices are not grouped, so High has no group. The category thought_level becomes
  // thoughtLevel.
  EXPECT_EQ(mapped[1], (model::ConfigOption{.id = "effort",
                                            .name = "Effort",
                                            .description = "how hard",
                                            .category = "thoughtLevel",
                                            .current_value = "high",
                                            .choices = {{.value = "high", .name = "High"}}}));
  EXPECT_EQ(mapped[2].category, "modelConfig");
  // A category with no mapping passes through unchanged, and a missing one stays unset instead of
  // becoming an empty string.
  EXPECT_EQ(mapped[3].category, "_custom");
  EXPECT_EQ(mapped[4].category, std::nullopt);
}

}  // namespace
}  // namespace chat::assembler
