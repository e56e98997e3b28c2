#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/json.h"

namespace support {
namespace {

TEST(JsonWriter, FloatsAreShortestWithAPoint) {
  struct Case {
    double value;
    const char* text;
  };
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
