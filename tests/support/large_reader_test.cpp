// A server's answer is read by a reader of our own whose cost is bound to the text's size; the
// value it gives must be exactly nlohmann's, key order and repeated keys included.
#include "support/json/large_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/json/nesting.h"

namespace {

using support::Json;
using support::LargeJsonRefusal;
using support::read_large_json;

std::string reference(std::string_view text) {
  if (!support::nesting_within(text)) return "<not json>";
  Json j = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  return j.is_discarded() ? "<not json>" : j.dump();
}

std::string ours(std::string_view text) {
  auto j = read_large_json(text);
  if (!j) return j.error() == LargeJsonRefusal::NotJson ? "<not json>" : "<too costly>";
  return j->dump();
}

// An object of `n` members k0, k1, ... with some keys given again later.
std::string object_with_repeats(int n) {
  std::string text = "{";
  for (int i = 0; i < n; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += R"("k3":"again","k0":{"x":[1]},"k3":"last"})";
  return text;
}

TEST(LargeJson, GivesNlohmannsValue) {
  const std::string deepest = std::string(128, '[') + std::string(128, ']');
  const std::vector<std::string> texts = {
      R"({"data":{"repository":{"pullRequest":{"number":12,"title":"T \u00e9 \ud83d\ude00","draft":false}}}})",
      R"({"big":18446744073709551615,"neg":-9223372036854775808,"e":1e5,"f":-0.0,"z":null})",
      R"({"b":1,"a":2,"b":3})",
      R"({"a":1,"a":{"b":2},"c":[],"a":[3]})",
      object_with_repeats(5),
      object_with_repeats(40),
      R"(  [1, 2.5, "x", true, false, null, {}, [], [[]], {"":""}]  )",
      R"("just a string")",
      "123",
      "[" + std::string(20000, ' ') + "]",
      deepest,
      "[" + deepest + "]",
      R"({"unterminated":"abc)",
      R"([1,2,])",
      R"({"a":1} trailing)",
      R"({"a":1e999})",
      "",
      "[\"\xff\"]",
  };
  for (const std::string& text : texts) EXPECT_EQ(ours(text), reference(text)) << text;
}

TEST(LargeJson, AValueThatWouldTakeTooMuchIsRefused) {
  struct Case {
    std::string name;
    std::string item;  // repeated in an array of about 1 MiB
    bool refused;
  };
  const std::vector<Case> cases = {
      {"empty objects", "{}", true},
      {"empty texts", "\"\"", true},
      {"small numbers", "1", true},
      {"pull-request rows",
       R"({"number":1,"title":"Fix the build","url":"https://github.com/o/r/pull/1","isDraft":false,"author":{"login":"alice"}})",
       false},
  };
  for (const Case& c : cases) {
    std::string text = "[";
    while (text.size() < 1024 * 1024) text += c.item + ",";
    text.back() = ']';
    EXPECT_EQ(ours(text) == "<too costly>", c.refused) << c.name;
  }
}

}  // namespace
