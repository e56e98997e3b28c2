// The reader's messages, checked against records shaped like the stored chat entries (a tagged
// union read from text, with nested tagged blocks) and like the stored files read straight from
// text (registry-style structs, where positions follow every message).
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/json/reader.h"

namespace support {
namespace {

// --- a small record family written the way record readers use the kit -----------------------

constexpr std::array<std::string_view, 3> kKinds = {"info", "success", "error"};
// The order matters in these lists: read_enum() yields the position of the text, so "running" is
// 1, and error messages name the choices in the same order.
constexpr std::array<std::string_view, 4> kToolStatus = {"pending", "running", "completed",
                                                         "failed"};
constexpr std::array<std::string_view, 5> kOrigins = {"user", "slash", "lifecycle", "init",
                                                      "autofix"};
// read_entry() switches on these positions: 0 is user, 1 is assistant, and system falls to the
// default branch. Reordering the list means changing that switch too.
constexpr std::array<std::string_view, 3> kEntryTypes = {"user", "assistant", "system"};
// read_block() compares against position 2 for "tool", so a type inserted before it would send
// tool blocks to the wrong field list.
constexpr std::array<std::string_view, 4> kBlockTypes = {"text", "reasoning", "tool", "file"};

struct Location {
  std::string path;
  // Absent and null are both accepted. A number must fit 32 bits: 4294967295 is read, 4294967296
  // and -1 are refused as invalid values.
  std::optional<uint32_t> line;
};
struct Usage {
  std::optional<uint64_t> input, cache_read;
};
// Holds the fields of all block types together. Those that the block's own type does not read keep
// their defaults.
struct Block {
  std::size_t type = 0;
  std::string block_id, text;
  std::size_t status = 0;
  // A plain Json field must be present but may be null, whereas the optional one below may be left
  // out altogether.
  Json input;
  std::optional<Json> raw_output;
  std::vector<Location> locations;
  std::optional<int64_t> started_at;
};
// One struct serves the three entry types, with type telling which fields were read. The others
// keep their defaults, so an unset value here does not show that the text lacked the key.
struct Entry {
  std::size_t type = 0;
  int64_t seq = 0;
  std::string entry_id, text;
  std::size_t kind = 0;
  std::vector<Block> blocks;
  std::vector<std::string> attachments;
  std::optional<std::string> model;
  std::optional<Usage> usage;
  bool collapsed = false;
  int64_t created_at = 0;
};

Result<std::size_t> tool_status(const JsonValue& v) { return v.read_enum(kToolStatus); }

// The pattern shared by the record readers: read_object() fills a local through references, and on
// failure only the error is returned, so a half-filled record never reaches the caller.
Result<Location> read_location(const JsonValue& v) {
  Location l;
  auto ok = read_object(v, "struct ToolLocation", {field("path", l.path), field("line", l.line)});
  if (!ok) return fail(ok.error());
  return l;
}

// Both counts are optional, so an empty object is a valid usage record. They are unsigned, and -5
// is refused with "expected u64".
Result<Usage> read_usage(const JsonValue& v) {
  Usage u;
  auto ok =
      read_object(v, "struct Usage", {field("input", u.input), field("cacheRead", u.cache_read)});
  if (!ok) return fail(ok.error());
  return u;
}

// Reads the tag first and then the remaining fields through tagged->fields. That is why
// {"block_id":5} is reported as a missing `type` and not as a wrong type for block_id.
Result<Block> read_block(const JsonValue& v) {
  auto tagged = read_tagged(v, "type", "internally tagged enum Block", kBlockTypes);
  if (!tagged) return fail(tagged.error());
  Block b;
  b.type = tagged->variant;
  Status ok;
  if (b.type == 2) {
    // or_default() lets the locations be left out, but an explicit null is still refused with
    // "expected a sequence". Tool blocks spell the key "blockId", while the other types use
    // "block_id".
    ok = read_object(
        tagged->fields, "struct ToolBlock",
        {field("blockId", b.block_id), field("status", b.status, tool_status),
         field("input", b.input), field("locations", b.locations, read_location).or_default(),
         field("rawOutput", b.raw_output), field("startedAt", b.started_at)});
  } else {
    // Text, reasoning and file blocks share this field list, so each of them needs both block_id
    // and text.
    ok = read_object(tagged->fields, "struct variant Block::Text",
                     {field("block_id", b.block_id), field("text", b.text)});
  }
  if (!ok) return fail(ok.error());
  return b;
}

// Works like read_block() one level up, and reaches it through the blocks field. An error inside a
// block is passed on unchanged, so the message does not say which block it came from.
Result<Entry> read_entry(const JsonValue& v) {
  auto tagged = read_tagged(v, "type", "internally tagged enum Entry", kEntryTypes);
  if (!tagged) return fail(tagged.error());
  Entry e;
  e.type = tagged->variant;
  auto kind = [](const JsonValue& k) { return k.read_enum(kKinds); };
  auto origin = [](const JsonValue& k) { return k.read_enum(kOrigins); };
  // The origin is read to check that it is one of the listed texts, and the resulting position is
  // then dropped.
  std::size_t origin_value = 0;
  Json summary;
  Status ok;
  switch (e.type) {
    case 0:
      // The sample user entry also has "display" and "sent", which are not listed here. Unknown
      // keys are skipped, so such an entry still reads as valid.
      ok = read_object(tagged->fields, "struct UserEntry",
                       {field("seq", e.seq), field("entryId", e.entry_id),
                        field("attachments", e.attachments).or_default(), field("model", e.model),
                        field("origin", origin_value, origin), field("createdAt", e.created_at)});
      break;
    case 1:
      // The summary has its own inline reader that keeps just the collapsed flag. The headline is
      // still read into a local, so it has to be there and be a string.
      ok = read_object(tagged->fields, "struct AssistantEntry",
                       {field("seq", e.seq), field("blocks", e.blocks, read_block),
                        field("summary", e.collapsed,
                              [](const JsonValue& s) -> Result<bool> {
                                bool collapsed = false;
                                std::string headline;
                                auto r = read_object(
                                    s, "struct CollapseSummary",
                                    {field("collapsed", collapsed), field("headline", headline)});
                                if (!r) return fail(r.error());
                                return collapsed;
                              }),
                        field("usage", e.usage, read_usage)});
      break;
    default:
      ok = read_object(
          tagged->fields, "struct SystemEntry",
          {field("seq", e.seq), field("entryId", e.entry_id), field("kind", e.kind, kind),
           field("text", e.text), field("createdAt", e.created_at)});
  }
  if (!ok) return fail(ok.error());
  return e;
}

// Reduces a read to one comparable string. Success says nothing about the values, which
// KeepsReadValues checks separately.
std::string outcome(std::string_view text) {
  auto entry = read_json(text, read_entry);
  return entry ? "ok" : entry.error().text;
}

struct Case {
  std::string text;
  std::string expected;  // "ok" or the whole message
};

// Replaces the first occurrence: `text | Sub(from, to)`.
struct Sub {
  std::string_view from, to;
  Sub(std::string_view f, std::string_view t) : from(f), to(t) {}
};
// Text without a match comes back unchanged, so `from` must be spelled exactly as in the sample.
// For an assistant entry, replacing the first "}" hits the end of the summary object, which is how
// the cases below add a "usage" key right after it.
std::string operator|(std::string text, const Sub& sub) {
  auto at = text.find(sub.from);
  if (at != std::string::npos) text.replace(at, sub.from.size(), sub.to);
  return text;
}

// Builds arrays nested to the given depth: 3 gives "[[[]]]". It is used to get close to the
// parser's depth limit and past it.
std::string nested(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']');
}

// Holds the fields without braces or tag, so that a case can put "type" before or after them.
const std::string kSystem = R"("seq":3,"entryId":"E","kind":"info","text":"t","createdAt":5)";
const std::string kUser =
    R"("seq":1,"entryId":"E","display":"d","sent":"s","origin":"user","createdAt":2)";
// Ends right after the "blocks" key, so a list must be appended to make valid JSON.
const std::string kAssistant = R"("seq":2,"summary":{"collapsed":false,"headline":"h"},"blocks":)";

// The extra text goes in before the closing brace and must start with a comma. Without extra the
// record is 78 characters long, so " x" after it puts the stray character in column 80, as one
// case expects.
std::string system_with(const std::string& extra) {
  return R"({"type":"system",)" + kSystem + extra + "}";
}
std::string user_with(const std::string& extra) {
  return R"({"type":"user",)" + kUser + extra + "}";
}
std::string blocks(const std::string& list) {
  return R"({"type":"assistant",)" + kAssistant + list + "}";
}
// Wraps a single tool block that has its required keys. The extra keys go inside that block, so
// repeating "status" there tests the duplicate check of the block and not of the entry.
std::string tool(const std::string& keys) {
  return blocks(R"([{"type":"tool","blockId":"b","status":"running","input":null)" + keys + "}]");
}

TEST(JsonReader, ChatEntryMessages) {
  // A column counts the characters consumed: in {"type":"note"} the closing quote of "note" is the
  // 14th. For integers, 9223372036854775808 is too large for i64 but still an integer, giving
  // "invalid value"; 18446744073709551616 fits no 64-bit type, becomes floating point and gives
  // "invalid type". For depth, entry, block list and block take three levels, so 124 more arrays
  // make 127 and pass. With 130, the 128th level opens at column 156 + 125 = 281.
  const std::vector<Case> cases = {
      // The tag: anywhere, once, one of the listed texts; positions while the text is walked.
      {system_with(""), "ok"},
      {R"({)" + kSystem + R"(,"type":"system"})", "ok"},
      {R"({"type":"note"})",
       "unknown variant `note`, expected one of `user`, `assistant`, `system` at line 1 column 14"},
      {R"({"seq":1})", "missing field `type` at line 1 column 9"},
      {"{\n  \"seq\": 1\n}", "missing field `type` at line 3 column 1"},
      {R"({"type":1})",
       "invalid type: integer `1`, expected variant identifier at line 1 column 9"},
      {R"({"type":{}})", "invalid type: map, expected variant identifier at line 1 column 8"},
      {R"({"type":"system","type":"user"})", "duplicate field `type` at line 1 column 23"},
      {R"("x")",
       "invalid type: string \"x\", expected internally tagged enum Entry at line 1 column 3"},
      {"null", "invalid type: null, expected internally tagged enum Entry at line 1 column 4"},
      {R"({"type":"note", "x": )",
       "unknown variant `note`, expected one of `user`, `assistant`, `system` at line 1 column 14"},
      // Fields: read from buffered content, so no position.
      {R"({"type":"system","seq":3,"entryId":"E","kind":"info","text":"t"})",
       "missing field `createdAt`"},
      {R"({"type":"system","text":"t"})", "missing field `seq`"},
      {system_with(R"(,"entryId":"F")"), "duplicate field `entryId`"},
      {system_with(R"(,"foo":{"a":[1,{"b":null}],"type":7})"), "ok"},
      {R"({"type":"system","seq":3,"entryId":"E","kind":"Info","text":"t","createdAt":5})",
       "unknown variant `Info`, expected one of `info`, `success`, `error`"},
      {R"({"type":"system","kind":2})", "invalid type: integer `2`, expected string or map"},
      {R"({"type":"system","kind":null})", "invalid type: null, expected string or map"},
      {R"({"type":"system","seq":1.0})", "invalid type: floating point `1.0`, expected i64"},
      {R"({"type":"system","seq":3e0})", "invalid type: floating point `3.0`, expected i64"},
      {R"({"type":"system","seq":-0})", "invalid type: floating point `-0.0`, expected i64"},
      {R"({"type":"system","seq":1e20})", "invalid type: floating point `1e20`, expected i64"},
      {R"({"type":"system","seq":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected i64"},
      {R"({"type":"system","seq":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"type":"system","seq":"3"})", "invalid type: string \"3\", expected i64"},
      {R"({"type":"system","seq":true})", "invalid type: boolean `true`, expected i64"},
      {R"({"type":"system","seq":[]})", "invalid type: sequence, expected i64"},
      {R"({"type":"system","seq":null})", "invalid type: null, expected i64"},
      {R"({"type":"system","seq":"a\nb\"c\u0001\u00e9\u200b"})",
       R"(invalid type: string "a\nb\"c\u{1}é\u{200b}", expected i64)"},
      {system_with("") | Sub(R"("seq":3)", R"("seq":-1)"), "ok"},
      {user_with(""), "ok"},
      {user_with(R"(,"attachments":null)"), "invalid type: null, expected a sequence"},
      {user_with(R"(,"model":null)"), "ok"},
      {user_with("") | Sub(R"("origin":"user")", R"("origin":"User")"),
       "unknown variant `User`, expected one of `user`, `slash`, `lifecycle`, `init`, `autofix`"},
      // Blocks and nested records.
      {blocks("[]"), "ok"},
      {blocks("[]") | Sub(R"("summary":{"collapsed":false,"headline":"h"},)", ""),
       "missing field `summary`"},
      {blocks("[]") | Sub(R"("collapsed":false)", R"("collapsed":"true")"),
       "invalid type: string \"true\", expected a boolean"},
      {blocks("[]") | Sub(R"({"collapsed":false,"headline":"h"})", R"([false,"h"])"),
       "invalid type: sequence, expected struct CollapseSummary"},
      {blocks(R"([{"text":"x","type":"text","block_id":"b"}])"), "ok"},
      {blocks(R"([{"type":"text","blockId":"b","text":"x"}])"), "missing field `block_id`"},
      {blocks(R"([{"block_id":5}])"), "missing field `type`"},
      {blocks(R"([{"type":"image"}])"),
       "unknown variant `image`, expected one of `text`, `reasoning`, `tool`, `file`"},
      {blocks(R"([{"type":"text","type":"text"}])"), "duplicate field `type`"},
      {blocks(R"([{"type":3}])"), "invalid type: integer `3`, expected variant identifier"},
      {blocks(R"([{"type":"text","block_id":"b","text":"x","text":"y"}])"),
       "duplicate field `text`"},
      {blocks(R"([5])"), "invalid type: integer `5`, expected internally tagged enum Block"},
      {blocks(R"([{"type":"text","block_id":"b","text":"x"},{"type":"text"}])"),
       "missing field `block_id`"},
      {tool(""), "ok"},
      {tool(R"(,"status":"running")"), "duplicate field `status`"},
      {blocks(R"([{"type":"tool","blockId":"b","status":"running"}])"), "missing field `input`"},
      {tool("") | Sub(R"("running")", R"("in_progress")"),
       "unknown variant `in_progress`, expected one of `pending`, `running`, `completed`, "
       "`failed`"},
      {tool("") | Sub(R"("running")", "2"), "invalid type: integer `2`, expected string or map"},
      {tool(R"(,"locations":null)"), "invalid type: null, expected a sequence"},
      {tool(
           R"(,"locations":[{"path":"a","line":4294967295},{"path":"b","line":null},{"path":"c"}])"),
       "ok"},
      {tool(R"(,"locations":[{"path":"a","line":-1}])"),
       "invalid value: integer `-1`, expected u32"},
      {tool(R"(,"locations":[{"path":"a","line":4294967296}])"),
       "invalid value: integer `4294967296`, expected u32"},
      {tool(R"(,"locations":[{"path":"a","line":3.0}])"),
       "invalid type: floating point `3.0`, expected u32"},
      {tool(R"(,"locations":[{"line":1}])"), "missing field `path`"},
      {tool(R"(,"locations":[{"path":"a"},7])"),
       "invalid type: integer `7`, expected struct ToolLocation"},
      {tool(R"(,"startedAt":-5,"rawOutput":null,"extra":[{}])"), "ok"},
      {tool(R"(,"startedAt":1.5)"), "invalid type: floating point `1.5`, expected i64"},
      {blocks("[]") | Sub("}", R"(},"usage":{"cacheRead":-5})"),
       "invalid value: integer `-5`, expected u64"},
      {blocks("[]") | Sub("}", R"(},"usage":{})"), "ok"},
      {blocks("[]") | Sub("}", R"(},"usage":null)"), "ok"},
      {blocks("[]") | Sub("}", R"(},"usage":"x")"),
       "invalid type: string \"x\", expected struct Usage"},
      // Text-level problems come first, with their position.
      {system_with("") + " x", "trailing characters at line 1 column 80"},
      {system_with("") + " \n ", "ok"},
      {tool(R"(,"rawOutput":)" + nested(130)),
       "recursion limit exceeded at line 1 column 281"},  // the 128th level
      {tool(R"(,"rawOutput":)" + nested(124)), "ok"},
      {R"({"type":"system",)", "EOF while parsing a value at line 1 column 17"},
      {R"({"type":"system" "seq":1})", "expected `,` or `}` at line 1 column 18"},
      {R"({"type":"system",})", "trailing comma at line 1 column 18"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {R"({"type" "system"})", "expected `:` at line 1 column 9"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"type\":\"system\",\"text\":\"a\tb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 27"},
      {R"({"type":"system","text":"\q"})", "invalid escape at line 1 column 27"},
      {R"({"type":"system","text":"\ud800"})", "unexpected end of hex escape at line 1 column 32"},
      {R"({"type":"system","seq":01})", "invalid number at line 1 column 25"},
      {R"({"type":"system","seq":1.})", "invalid number at line 1 column 26"},
      {R"({"type":"system","seq":1e999})", "number out of range at line 1 column 28"},
      {R"({"type":"system","seq":tru})", "expected ident at line 1 column 27"},
      {R"({"type":"system","seq":[1,]})", "trailing comma at line 1 column 27"},
      {R"({"type":"system","seq":[1 2]})", "expected `,` or `]` at line 1 column 27"},
      {R"({"type":"system","seq":"abc)", "EOF while parsing a string at line 1 column 27"},
  };
  // The input is printed on failure, since many cases expect the same message and could not be
  // told apart otherwise.
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << c.text;
}

TEST(JsonReader, KeepsReadValues) {
  // The raw output repeats the key "k" on purpose. Inside free-form JSON the last value wins,
  // whereas a repeated field of the record itself is an error.
  auto entry = read_json(
      tool(R"(,"rawOutput":{"k":[1,-2,2.5],"k":"last"},"locations":[{"path":"a","line":7}])"),
      read_entry);
  ASSERT_TRUE(entry) << entry.error();
  ASSERT_EQ(entry->blocks.size(), 1u);
  const Block& b = entry->blocks[0];
  // The status is stored as a position in kToolStatus, where "running" comes second.
  EXPECT_EQ(b.status, 1u);
  // The key was present with the value null, which is kept as a JSON null.
  EXPECT_TRUE(b.input.is_null());
  ASSERT_TRUE(b.raw_output);
  EXPECT_EQ(to_compact(*b.raw_output), R"({"k":"last"})");
  ASSERT_EQ(b.locations.size(), 1u);
  EXPECT_EQ(b.locations[0].line, 7u);

  auto user = read_json(user_with(R"(,"model":"m","attachments":["x"])"), read_entry);
  ASSERT_TRUE(user) << user.error();
  EXPECT_EQ(user->model, "m");
  EXPECT_EQ(user->attachments, std::vector<std::string>{"x"});
  EXPECT_EQ(user->created_at, 2);
}

// --- structs read straight from text: every message carries its position ---------------------

struct Project {
  std::string name;
  std::optional<std::string> path;
  // Position 0 is "off" in kModes, so a project without a mode counts as off.
  std::size_t mode = 0;
  std::vector<int64_t> ids;
};

constexpr std::array<std::string_view, 3> kModes = {"off", "auto", "super"};

// The caller chooses what happens to keys outside the field list: Skip ignores them, Deny turns
// the first one into an error.
Result<Project> read_project(const JsonValue& v, UnknownFields unknown) {
  Project p;
  auto ok = read_object(
      v, "struct Project",
      {field("name", p.name), field("path", p.path),
       field("mode", p.mode, [](const JsonValue& m) { return m.read_enum(kModes); }).or_default(),
       field("ids", p.ids).or_default()},
      unknown);
  if (!ok) return fail(ok.error());
  return p;
}

// The lambda is there to pass the unknown-field policy along, since read_json() calls its reader
// with the value alone.
std::string project_outcome(std::string_view text, UnknownFields unknown = UnknownFields::Skip) {
  auto p = read_json(text, [&](const JsonValue& v) { return read_project(v, unknown); });
  return p ? "ok" : p.error().text;
}

TEST(JsonReader, StructFromTextMessages) {
  // Reading stops at the first problem, so {"name":5, oops reports the wrong type and never gets
  // to the broken tail. A wrong scalar is placed at its last character, but a wrong array or
  // object at the column before its bracket, which makes it 0 for "[]". A missing field is placed
  // at the closing brace. Skipped keys must still hold valid JSON, as the case with "x" shows.
  const std::vector<Case> cases = {
      {R"({"name":"a","path":null,"mode":"auto","ids":[1,-2]})", "ok"},
      {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
      {R"({"name":"a","name" :"b"})", "duplicate field `name` at line 1 column 19"},
      {"{}", "missing field `name` at line 1 column 2"},
      {R"({"name":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"name":[1,2]})", "invalid type: sequence, expected a string at line 1 column 8"},
      {R"({"name":{"a":)", "invalid type: map, expected a string at line 1 column 8"},
      {R"({"name":5, oops)", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"name":"a","mode":"Auto"})",
       "unknown variant `Auto`, expected one of `off`, `auto`, `super` at line 1 column 25"},
      {R"({"name":"a","mode":5})", "expected value at line 1 column 20"},
      {R"({"name":"a","ids":[1,"x"]})",
       "invalid type: string \"x\", expected i64 at line 1 column 24"},
      {R"({"name":"a","x":[1,}])", "expected value at line 1 column 20"},
      {"5", "invalid type: integer `5`, expected struct Project at line 1 column 1"},
      {"[]", "invalid type: sequence, expected struct Project at line 1 column 0"},
      {"{\"name\":\"a\"}\n\n  }", "trailing characters at line 3 column 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(project_outcome(c.text), c.expected) << c.text;

  // The position is the end of the unknown key: "nme" with its quotes covers columns 13 to 17. The
  // message lists the known fields in the order given to read_object().
  EXPECT_EQ(
      project_outcome(R"({"name":"a","nme":1})", UnknownFields::Deny),
      "unknown field `nme`, expected one of `name`, `path`, `mode`, `ids` at line 1 column 17");
  EXPECT_EQ(project_outcome(R"({"name":"a","path":"p"})", UnknownFields::Deny), "ok");
}

TEST(JsonReader, BuiltValuesCarryNoPositionAndKeepTheLastKey) {
  // The text is parsed into a Json value first, which leaves one "name", so the reader has no
  // duplicate to report here. The same text read directly would fail with "duplicate field".
  JsonTree tree(Json::parse(R"({"name":"a","name":"b","mode":{"super":null}})"));
  auto p = read_project(tree.root(), UnknownFields::Skip);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->name, "b");
  // An enum may also be written as an object with a single key. The key "super" names the choice,
  // at position 2, and two keys are refused in the last case below.
  EXPECT_EQ(p->mode, 2u);

  // The wording can differ from reading text, not just the position: a mode of 5 gives "expected
  // value" there, but names the integer and what was expected here.
  const std::vector<Case> cases = {
      {R"({"name":5})", "invalid type: integer `5`, expected a string"},
      {R"({})", "missing field `name`"},
      {R"({"name":"a","mode":5})", "invalid type: integer `5`, expected string or map"},
      {R"({"name":"a","mode":{"a":1,"b":2}})",
       "invalid value: map, expected map with a single key"},
  };
  for (const auto& c : cases) {
    JsonTree t(Json::parse(c.text));
    auto r = read_project(t.root(), UnknownFields::Skip);
    EXPECT_EQ(r ? "ok" : r.error().text, c.expected) << c.text;
  }
}

TEST(JsonReader, MapsKeepTextOrderAndTheLastValue) {
  // Wraps read_map() with an integer reader for the values, so the cases below differ only in
  // their text.
  auto read = [](std::string_view text) {
    return read_json(text, [](const JsonValue& v) {
      return read_map<int64_t>(v, [](const JsonValue& x) { return x.read_i64(); });
    });
  };
  auto map = read(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(map) << map.error();
  // A repeated key keeps its first place but takes the last value, so "b" stays ahead of "a" and
  // holds 3. A vector of pairs is what makes that order visible.
  EXPECT_EQ(*map, (std::vector<std::pair<std::string, int64_t>>{{"b", 3}, {"a", 2}}));
  EXPECT_EQ(read("[]").error().text, "invalid type: sequence, expected a map at line 1 column 0");
  EXPECT_EQ(read(R"({"a":"x"})").error().text,
            "invalid type: string \"x\", expected i64 at line 1 column 8");
  EXPECT_EQ(read(R"({"a":1,)").error().text, "EOF while parsing a value at line 1 column 7");
  // invalid_length() only builds the message, and the 2 is passed in by the caller. The position
  // is the closing bracket, the 6th character of "[1, 2]".
  JsonDocument doc("[1, 2]");
  EXPECT_EQ(doc.root().invalid_length(2, "struct Attachment with 3 elements"),
            "invalid length 2, expected struct Attachment with 3 elements at line 1 column 6");
}

TEST(JsonReader, IntegerRanges) {
  struct Ranged {
    std::string text;
    std::function<Status(const JsonValue&)> read;
    std::string expected;
  };
  // The readers return results of different types. This wrapper drops the value and keeps success
  // or the error, so that they fit the one function type used in the table.
  auto as = [](auto read) {
    return [read](const JsonValue& v) -> Status {
      auto r = read(v);
      if (!r) return fail(r.error());
      return {};
    };
  };
  auto u8 = as([](const JsonValue& v) { return v.read_u8(); });
  auto u16 = as([](const JsonValue& v) { return v.read_u16(); });
  auto i32 = as([](const JsonValue& v) { return v.read_i32(); });
  auto u64 = as([](const JsonValue& v) { return v.read_u64(); });
  auto f64 = as([](const JsonValue& v) { return v.read_f64(); });
  // Most cases sit on a limit or one step beyond it, such as 255 and 256 for u8. Being out of
  // range is an "invalid value", while text in quotes is an "invalid type" even if it spells a
  // number. An f64 accepts an integer such as -3, but not null.
  const std::vector<Ranged> cases = {
      {"255", u8, "ok"},
      {"256", u8, "invalid value: integer `256`, expected u8 at line 1 column 3"},
      {"65535", u16, "ok"},
      {"-1", u16, "invalid value: integer `-1`, expected u16 at line 1 column 2"},
      {"-2147483648", i32, "ok"},
      {"-2147483649", i32,
       "invalid value: integer `-2147483649`, expected i32 at line 1 column 11"},
      {"2147483648", i32, "invalid value: integer `2147483648`, expected i32 at line 1 column 10"},
      {"18446744073709551615", u64, "ok"},
      {"\"1\"", u64, "invalid type: string \"1\", expected u64 at line 1 column 3"},
      {"-3", f64, "ok"},
      {"null", f64, "invalid type: null, expected f64 at line 1 column 4"},
  };
  for (const auto& c : cases) {
    // The document is used directly instead of through read_json(), because these cases call a
    // reader on the root value itself.
    JsonDocument doc(c.text);
    Status r = c.read(doc.root());
    EXPECT_EQ(r ? "ok" : r.error().text, c.expected) << c.text;
  }
}

TEST(JsonReader, FoundValueNames) {
  struct Named {
    std::string text;
    std::string found;
  };
  // Numbers are named by how they are held: -9223372036854775808 is the smallest i64 and stays an
  // integer, one less becomes floating point and loses digits. An exponent is written in lower
  // case. In strings, quotes inside single quotation marks stay as they are, while the control
  // character 7f and the combining accent 301 are written as escapes.
  const std::vector<Named> cases = {
      {"null", "null"},
      {"false", "boolean `false`"},
      {"-5", "integer `-5`"},
      {"-9223372036854775808", "integer `-9223372036854775808`"},
      {"-9223372036854775809", "floating point `-9.223372036854776e18`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"0.30000000000000004", "floating point `0.30000000000000004`"},
      {"1.5E-7", "floating point `1.5e-7`"},
      {R"("tab\there 'q' \\ \u007f")", R"(string "tab\there 'q' \\ \u{7f}")"},
      {R"("e\u0301")", R"(string "e\u{301}")"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) {
    JsonDocument doc(c.text);
    // A sample with a syntax error ends the test here with the parser's message, before its root
    // is described.
    ASSERT_FALSE(doc.syntax_error()) << *doc.syntax_error();
    EXPECT_EQ(describe_found(doc.root().node()), c.found) << c.text;
  }
}

}  // namespace
}  // namespace support
