// The agent's lines are read by a parser of our own for speed; whatever it
// answers must be exactly what nlohmann's parser gives, key order included.
#include "support/json/line_parser.h"

#include <gtest/gtest.h>

namespace {

using support::Json;
using support::LineParser;

std::string reference(std::string_view line) {
  Json j = Json::parse(line, nullptr, /*allow_exceptions=*/false);
  return j.is_discarded() ? "<not json>" : j.dump();
}

std::string ours(LineParser& parser, std::string_view line) {
  Json j = parser.parse(line);
  return j.is_discarded() ? "<not json>" : j.dump();
}

const std::vector<std::string> kLines = {
    R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s1","update":{"sessionUpdate":"agent_message_chunk","messageId":"m1","content":{"type":"text","text":"Hello, wörld \u00e9 \ud83d\ude00 \"quoted\" \\ \n"}}}})",
    R"({"jsonrpc":"2.0","id":7,"result":{"stopReason":"end_turn","usage":{"inputTokens":12,"outputTokens":-3,"ratio":0.25,"big":18446744073709551615,"neg":-9223372036854775808,"e":1e5,"f":-0.0}}})",
    R"({"b":1,"a":2,"b":3})",
    R"(  [1, 2.5, "x", true, false, null, {}, []]  )",
    R"("just a string")",
    R"(123)",
    R"({"a":"\u0000\u001f\t\r\b\f\/"})",
    R"({"unterminated":"abc)",
    R"({"a":1,})",
    R"({"a":1} trailing)",
    R"({"bad escape":"\q"})",
    R"({"lone surrogate":"\ud800"})",
    "{\"raw control\":\"a\x01b\"}",
    "{\"invalid utf8\":\"\xff\"}",
    R"({"n":01})",
    R"({"n":1.})",
    R"({"n":-})",
    R"({"n":1e400})",
    "",
    "   ",
    std::string(128, '[') + std::string(128, ']'),
    "{\"a\":" + std::string(127, '[') + std::string(127, ']') + "}",
};

TEST(LineParser, AgreesWithTheReferenceParser) {
  LineParser parser;
  for (const auto& line : kLines) EXPECT_EQ(ours(parser, line), reference(line)) << line;
}

TEST(LineParser, RefusesWhatNestsPastTheLimit) {
  // Read, a line this deep would be copied and written recursively, once per level.
  LineParser parser;
  for (int levels : {129, 200, 30000}) {
    const std::string arrays = std::string(levels, '[') + std::string(levels, ']');
    EXPECT_EQ(ours(parser, arrays), "<not json>") << levels;
    std::string objects = std::string(R"({"rawInput":)");
    for (int i = 1; i < levels; ++i) objects += R"({"a":)";
    objects += "1" + std::string(levels, '}');
    EXPECT_EQ(ours(parser, objects), "<not json>") << levels;
  }
}

TEST(LineParser, AgreesOnEveryCutOfARealLine) {
  // Each prefix and each single-byte damage of a typical update is a line
  // the parser may meet when an agent misbehaves.
  const std::string line = kLines[0];
  LineParser parser;
  for (size_t n = 0; n <= line.size(); ++n)
    EXPECT_EQ(ours(parser, line.substr(0, n)), reference(line.substr(0, n))) << n;
  for (size_t i = 0; i < line.size(); ++i) {
    for (char c : {'"', '}', ',', '\\', '\x80'}) {
      std::string damaged = line;
      damaged[i] = c;
      EXPECT_EQ(ours(parser, damaged), reference(damaged)) << damaged;
    }
  }
}

// What the one pass itself makes of a line: the value it read, or "<gives up>" where nlohmann
// must read the line. A pass that gave up on good lines would still agree with the reference
// above, only slowly, and one that read a bad line would agree wherever it read it right.
const std::string kGivesUp = "<gives up>";

std::string fast(LineParser& parser, std::string_view line) {
  std::optional<Json> j = parser.read_fast(line);
  return j ? j->dump() : kGivesUp;
}

struct FastRow {
  std::string line;
  std::string fast;  // the pass's own answer
  bool refused = false;  // parse() refuses it, nlohmann would read it
};

const std::vector<FastRow> kFastRows = {
    // Read in the one pass.
    {R"({"jsonrpc":"2.0","id":7,"result":{"stopReason":"end_turn"}})",
     R"({"jsonrpc":"2.0","id":7,"result":{"stopReason":"end_turn"}})"},
    {R"(  [1, 2.5, "x", true, false, null, {}, []]  )", R"([1,2.5,"x",true,false,null,{},[]])"},
    {R"({"b":1,"a":2,"b":3})", R"({"b":3,"a":2})"},
    {R"("just a string")", R"("just a string")"},
    {"123", "123"},
    {"-0", "0"},
    {"1E5", "100000.0"},
    {R"({"n":18446744073709551615,"m":-9223372036854775808})",
     R"({"n":18446744073709551615,"m":-9223372036854775808})"},
    {R"("\u00e9\ud83d\ude00\u0041\/\b\f\n\r\t")",
     "\"\xc3\xa9\xf0\x9f\x98\x80" R"(A/\b\f\n\r\t")"},
    {"\"w\xc3\xb6rld \xe2\x82\xac \xf0\x9f\x98\x80\"",
     "\"w\xc3\xb6rld \xe2\x82\xac \xf0\x9f\x98\x80\""},
    {std::string(128, '[') + std::string(128, ']'), std::string(128, '[') + std::string(128, ']')},
    // Out of its range: nlohmann reads them as it likes.
    {"18446744073709551616", kGivesUp},
    {"-9223372036854775809", kGivesUp},
    {"1e400", kGivesUp},
    {std::string(129, '[') + std::string(129, ']'), kGivesUp, /*refused=*/true},
    // Not JSON.
    {"", kGivesUp},
    {"   ", kGivesUp},
    {R"({"unterminated":"abc)", kGivesUp},
    {R"({"a":1,})", kGivesUp},
    {R"({"a":1} trailing)", kGivesUp},
    {R"({"a" 1})", kGivesUp},
    {R"({1:2})", kGivesUp},
    {"[1 2]", kGivesUp},
    {"[1,]", kGivesUp},
    {"tru", kGivesUp},
    {"nul", kGivesUp},
    {R"({"n":01})", kGivesUp},
    {R"({"n":1.})", kGivesUp},
    {R"({"n":1e})", kGivesUp},
    {R"({"n":-})", kGivesUp},
    {R"({"n":+1})", kGivesUp},
    {R"({"bad escape":"\q"})", kGivesUp},
    {R"({"short escape":"\u12"})", kGivesUp},
    {R"({"signed escape":"\u+123"})", kGivesUp},
    {R"({"lone high":"\ud800"})", kGivesUp},
    {R"({"lone low":"\udc00"})", kGivesUp},
    {R"({"high then not low":"\ud83d\u0041"})", kGivesUp},
    {"{\"raw control\":\"a\x01" "b\"}", kGivesUp},
    {"{\"raw tab\":\"a\tb\"}", kGivesUp},
    {"{\"invalid utf8\":\"\xff\"}", kGivesUp},
    {"{\"overlong\":\"\xc0\xaf\"}", kGivesUp},
    {"{\"encoded surrogate\":\"\xed\xa0\x80\"}", kGivesUp},
    {"{\"past U+10FFFF\":\"\xf4\x90\x80\x80\"}", kGivesUp},
    {"{\"cut sequence\":\"\xe2\x82\"}", kGivesUp},
};

TEST(LineParser, ReadsInOnePassWhatItCanAndGivesUpOnTheRest) {
  LineParser parser;
  for (const FastRow& row : kFastRows) {
    EXPECT_EQ(fast(parser, row.line), row.fast) << row.line;
    // Whichever way it went, the answer is nlohmann's, past the nesting limit none.
    EXPECT_EQ(ours(parser, row.line), row.refused ? "<not json>" : reference(row.line)) << row.line;
  }
}

}  // namespace
