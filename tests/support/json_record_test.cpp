// Records declared once as field lists: the Json writer and the compact-text writer agree byte
// for byte, what is written reads back the same, and the reader keeps each member's absent/null
// rule, the sequence form and a member's own codec.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "support/json/record.h"

namespace fixture {

enum class Colour { Red, DarkBlue };
// Texts pair with enumerators by position: Red is "red" and DarkBlue is "dark_blue". A new
// enumerator needs its text in the same place. The refusal of an unknown text lists them in this
// order too.
constexpr auto json_vocabulary(Colour) { return support::vocabulary<Colour>("red", "dark_blue"); }

struct Point {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const Point&) const = default;
};
// The type_identity argument lets argument-dependent lookup reach this function without a Point
// value, so it must stay in Point's own namespace. Both members are required: `{"x":1}` fails for
// want of `y`.
constexpr auto json_fields(std::type_identity<Point>) {
  return support::record<Point>("struct Point").member("x", &Point::x).member("y", &Point::y);
}

// Written as "on"/"off", read back from them.
struct Switch {
  support::Json write(bool on) const { return on ? "on" : "off"; }
  // Two refusals, in order: a value that is not a string fails with read_string's own error, so
  // `true` gives "expected a string", and any other text then fails here as an invalid value. The
  // bool is formed only after both checks.
  support::Result<bool> read(const support::JsonValue& v) const {
    auto text = v.read_string();
    if (!text) return support::fail(text.error());
    if (*text != "on" && *text != "off") return support::fail(v.invalid_value("`on` or `off`"));
    return *text == "on";
  }
};

struct Shape {
  std::string name;
  Colour colour = Colour::Red;
  std::optional<std::string> label;
  std::vector<Point> points;
  std::optional<Point> centre;
  bool lit = false;
  uint64_t area = 0;
  double weight = 0;
  support::Json extra;
  // Equality covers every member, so a member lost between writing and reading shows up when the
  // test compares the Shape read back with the one written.
  bool operator==(const Shape&) const = default;
};
// The order of these calls is the order of the keys written and of the elements in the sequence
// form, so moving one changes both. An optional given to member() may be absent or null, other
// types there must be present, and an absent defaulted() member keeps its initial value. Seven
// elements are enough in the sequence form, leaving weight and extra at their defaults.
constexpr auto json_fields(std::type_identity<Shape>) {
  return support::record<Shape>("struct Shape")
      .member("name", &Shape::name)
      .member("colour", &Shape::colour)
      .member("label", &Shape::label)
      .defaulted("points", &Shape::points)
      .member("centre", &Shape::centre)
      .defaulted("lit", &Shape::lit, Switch{})
      .member("area", &Shape::area)
      .defaulted("weight", &Shape::weight)
      .defaulted("extra", &Shape::extra)
      .also_as_sequence(2);
}

struct Circle {
  Point centre;
  bool operator==(const Circle&) const = default;
};
constexpr auto json_fields(std::type_identity<Circle>) {
  return support::record<Circle>("struct variant Figure::Circle").member("centre", &Circle::centre);
}
using Figure = std::variant<Circle, Shape>;
// Tags pair with the variant's alternatives by position: Circle with "circle", Shape with "shape".
// The tag is written first, inside the same object as the record's own members, as in
// `{"type":"circle","centre":{"x":5,"y":6}}`.
constexpr auto json_union(std::type_identity<Figure>) {
  return support::tagged_union<Figure>("type", "internally tagged enum Figure", "circle", "shape");
}

using support::to_json;

}  // namespace fixture

namespace support {
namespace {

using fixture::Circle;
using fixture::Colour;
using fixture::Figure;
using fixture::Point;
using fixture::Shape;

TEST(JsonRecord, BothWritersAgreeAndWhatIsWrittenReadsBack) {
  // Each member differs from its default, so none can pass by being skipped. The area is the
  // largest uint64_t, which neither a signed 64-bit integer nor a double holds exactly, and 0.5 is
  // exact in binary, so comparing after the round trip is sound.
  const Shape full{.name = "tri \"a\"\n",
                   .colour = Colour::DarkBlue,
                   .label = "é",
                   .points = {{.x = 1, .y = -2}, {.x = 3, .y = 4}},
                   .centre = Point{.x = 0, .y = 7},
                   .lit = true,
                   .area = 18446744073709551615u,
                   .weight = 0.5,
                   .extra = Json::parse(R"({"k":[1,null]})")};
  struct Case {
    std::string name;
    Figure figure;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"every member set", full,
       R"({"type":"shape","name":"tri \"a\"\n","colour":"dark_blue","label":"é",)"
       R"("points":[{"x":1,"y":-2},{"x":3,"y":4}],"centre":{"x":0,"y":7},"lit":"on",)"
       R"("area":18446744073709551615,"weight":0.5,"extra":{"k":[1,null]}})"},
      {"defaults, absent optionals as null", Shape{},
       R"({"type":"shape","name":"","colour":"red","label":null,"points":[],"centre":null,)"
       R"("lit":"off","area":0,"weight":0.0,"extra":null})"},
      {"the other alternative", Circle{.centre = {.x = 5, .y = 6}},
       R"({"type":"circle","centre":{"x":5,"y":6}})"},
  };
  // Both writers are held to the same literal text, not just to each other, so a mistake they
  // share is still caught. Reading that text must then give back the figure, alternative included.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string appended;
    append_json(appended, c.figure);
    EXPECT_EQ(appended, c.text);
    EXPECT_EQ(to_compact(to_json(c.figure)), c.text);
    EXPECT_EQ(read_json(c.text, read_as<Figure>), c.figure);
  }
  // A float Json cannot hold is null in both.
  Shape odd{.weight = std::numeric_limits<double>::infinity()};
  // JSON has no infinity, so only the written bytes are compared here; this value is not read
  // back.
  std::string appended;
  append_json(appended, odd);
  EXPECT_EQ(appended, to_compact(to_json(odd)));
  EXPECT_NE(appended.find(R"("weight":null)"), std::string::npos) << appended;
}

TEST(JsonRecord, TheReaderKeepsEachMembersRule) {
  struct Case {
    std::string name;
    std::string text;
    std::string outcome;  // "ok: <compact form read>" or the error
  };
  // Columns count from 1 and name the last character consumed. In `{"name":"a","colour":"red"}`
  // the closing brace is character 27, where the missing `area` is noticed; with "blue" as the
  // colour, 27 is that text's closing quote. Editing a text shifts the column its outcome expects.
  const std::vector<Case> cases = {
      {"only the required members", R"({"name":"a","colour":"red","area":1})",
       R"(ok: {"name":"a","colour":"red","label":null,"points":[],"centre":null,"lit":"off",)"
       R"("area":1,"weight":0.0,"extra":null})"},
      {"null optionals, unknown key skipped",
       R"({"label":null,"centre":null,"x":1,"name":"a","colour":"red","area":1})",
       R"(ok: {"name":"a","colour":"red","label":null,"points":[],"centre":null,"lit":"off",)"
       R"("area":1,"weight":0.0,"extra":null})"},
      {"a required member missing", R"({"name":"a","colour":"red"})",
       "missing field `area` at line 1 column 27"},
      {"a defaulted member given null", R"({"name":"a","colour":"red","area":1,"points":null})",
       "invalid type: null, expected a sequence at line 1 column 49"},
      {"an unknown text", R"({"name":"a","colour":"blue","area":1})",
       "unknown variant `blue`, expected `red` or `dark_blue` at line 1 column 27"},
      {"a member's own codec refusing", R"({"name":"a","colour":"red","area":1,"lit":true})",
       "invalid type: boolean `true`, expected a string at line 1 column 46"},
      {"a nested record's rule", R"({"name":"a","colour":"red","area":1,"centre":{"x":1}})",
       "missing field `y` at line 1 column 52"},
      {"the sequence form", R"(["a","dark_blue",null,[],null,"on",2])",
       R"(ok: {"name":"a","colour":"dark_blue","label":null,"points":[],"centre":null,"lit":"on",)"
       R"("area":2,"weight":0.0,"extra":null})"},
      {"the sequence form too short", R"(["a"])",
       "invalid length 1, expected struct Shape with 9 elements at line 1 column 5"},
  };
  for (const Case& c : cases) {
    auto read = read_json(c.text, read_as<Shape>);
    // Writing the record out again shows the members the text left out, so one string checks both
    // what was read and what was defaulted. For a refusal the full message is compared, position
    // included.
    EXPECT_EQ(read ? "ok: " + to_compact(to_json(*read)) : read.error().text, c.outcome) << c.name;
  }
}

}  // namespace
}  // namespace support
