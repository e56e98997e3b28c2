// The agent's lines are read by a parser of our own for speed; whatever it
// answers must be exactly what nlohmann's parser gives, key order included.
#include <gtest/gtest.h>

#include "engine/acp_connection.h"

namespace {

using engine::acp::LineParser;
using support::Json;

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

}  // namespace
