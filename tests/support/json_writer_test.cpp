/*
 * Pins the exact bytes that Json values are written as, in compact and in indented form. Values
 * are built in memory, passed to to_compact or to_pretty and compared with literal text; finite
 * floats go straight to format_float. Raw pieces are also passed through materialize first, which
 * must leave the compact bytes unchanged. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/json/json.h"

namespace support {
namespace {

TEST(JsonWriter, FloatsAreShortestWithAPoint) {
  struct Case {
    double value;
    const char* text;
  };
  // Plain notation runs from 0.00001 up to 1e15, where a whole number gains ".0"; 1e-6 and 1e16
  // already take an exponent, and then no point is added. Negative zero keeps its sign.
  const Case cases[] = {
      {1.0, "1.0"},
      {-2.0, "-2.0"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {123456.789, "123456.789"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1e20, "1e20"},
      {1.5e20, "1.5e20"},
      {0.00001, "0.00001"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.8446744073709552e19, "1.8446744073709552e19"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_float(c.value), c.text) << c.text;
  EXPECT_EQ(to_compact(Json::array({std::nan(""), std::numeric_limits<double>::infinity()})),
            "[null,null]");
}

TEST(JsonWriter, EscapesOnlyQuoteBackslashAndControls) {
  Json value = std::string("q\" b\\ /\b\f\n\r\t\x01\x1f\x7f é ✓ 😀");
  EXPECT_EQ(to_compact(value), "\"q\\\" b\\\\ /\\b\\f\\n\\r\\t\\u0001\\u001f\x7f é ✓ 😀\"");
  EXPECT_EQ(to_pretty(value), to_compact(value));
}

TEST(JsonWriter, CompactAndPrettyBytes) {
  Json value = Json::object();
  value["name"] = "grove";
  value["n"] = -5;
  value["big"] = std::numeric_limits<uint64_t>::max();
  value["f"] = 2.5;
  value["ok"] = true;
  value["none"] = nullptr;
  value["empty_list"] = Json::array();
  value["empty_map"] = Json::object();
  value["list"] = Json::array({1, Json::object({{"k", "v"}}), Json::array()});
  value["a"] = 1;  // insertion order is kept, not sorted

  EXPECT_EQ(to_compact(value),
            R"({"name":"grove","n":-5,"big":18446744073709551615,"f":2.5,"ok":true,"none":null,)"
            R"("empty_list":[],"empty_map":{},"list":[1,{"k":"v"},[]],"a":1})");
  // Two spaces per level, no newline at the end, and empty containers stay on one line at whatever
  // depth.
  EXPECT_EQ(to_pretty(value),
            "{\n"
            "  \"name\": \"grove\",\n"
            "  \"n\": -5,\n"
            "  \"big\": 18446744073709551615,\n"
            "  \"f\": 2.5,\n"
            "  \"ok\": true,\n"
            "  \"none\": null,\n"
            "  \"empty_list\": [],\n"
            "  \"empty_map\": {},\n"
            "  \"list\": [\n"
            "    1,\n"
            "    {\n"
            "      \"k\": \"v\"\n"
            "    },\n"
            "    []\n"
            "  ],\n"
            "  \"a\": 1\n"
            "}");
  EXPECT_EQ(to_pretty(Json::array()), "[]");
  EXPECT_EQ(to_pretty(Json::object()), "{}");
  EXPECT_EQ(to_pretty(Json(3)), "3");
}

}  // namespace
}  // namespace support

namespace support {
namespace {

// A raw piece is written as it is, inside whatever holds it; materialize reads it back as values.
TEST(JsonWriter, RawPiecesAreWrittenVerbatim) {
  struct Case {
    Json value;
    std::string compact;
  };
  // "1.0" would show a number turned into an integer by materialize, and "b" before "a" would show
  // keys being sorted.
  const std::vector<Case> cases = {
      {raw_json(R"({"b":1,"a":[true,null]})"), R"({"b":1,"a":[true,null]})"},
      {Json{{"x", raw_json("[1,2]")}, {"y", 3}}, R"({"x":[1,2],"y":3})"},
      {Json::array({raw_json("\"s\""), raw_json("1.0")}), R"(["s",1.0])"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_compact(c.value), c.compact);
    EXPECT_EQ(to_compact(materialize(c.value)), c.compact);
    EXPECT_FALSE(to_compact(materialize(c.value)).empty());
  }
  EXPECT_TRUE(is_raw_json(raw_json("1")));
  EXPECT_FALSE(is_raw_json(Json::binary({1, 2})));
  EXPECT_EQ(to_compact(Json::binary({1, 2})), "null");
  // The indented form lays out a raw piece's contents at the depth where it sits.
  EXPECT_EQ(to_pretty(Json{{"x", raw_json(R"({"a":1})")}}), "{\n  \"x\": {\n    \"a\": 1\n  }\n}");
}

}  // namespace
}  // namespace support
