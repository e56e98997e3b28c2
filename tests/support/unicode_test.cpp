#include "support/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace support {
namespace {

struct LossyCase {
  std::string input;
  std::string expected;
};

TEST(DecodeLossy, ReplacesEachMaximalInvalidSubpart) {
  const std::string R = "\xEF\xBF\xBD";
  const std::vector<LossyCase> cases = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80", "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"already " + R, "already " + R},
      // The worked example of the Unicode standard's substitution practice.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + R + R + R + "b" + R + "c" + R + R + "d"},
      {"\xFF", R},
      {"\xC0\xAF", R + R},                  // overlong: C0 is never a lead byte
      {"\xE0\x80\xAF", R + R + R},          // overlong three-byte form
      {"\xED\xA0\x80", R + R + R},          // surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},  // past U+10FFFF
      {"\xE2\x82", R},                      // truncated at the end: one subpart
      {"\xF0\x9F\x98", R},
      {"x\xE2\x82y", "x" + R + "y"},
      {"\xC3", R},
      {"\x80\x80", R + R},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_lossy(c.input), c.expected) << testing::PrintToString(c.input);
    // Inside runs of ASCII too, which the check passes over eight bytes at a time: a sequence may
    // start at any place in a word and end in the next.
    for (const std::string& before : {"", "abcdefg", "abcdefghi", "abcdefghijklmnop"}) {
      const std::string input = before + c.input + "1234567";
      EXPECT_EQ(is_valid_utf8(input), c.input == c.expected) << testing::PrintToString(input);
      EXPECT_EQ(valid_utf8(input), before + c.expected + "1234567") << testing::PrintToString(input);
    }
  }
}

struct TrimCase {
  std::string input;
  std::string both;
  std::string start;
  std::string end;
};

TEST(Trim, RemovesWhiteSpacePropertyAtEnds) {
  const std::vector<TrimCase> cases = {
      {"", "", "", ""},
      {"   ", "", "", ""},
      {" a b ", "a b", "a b ", " a b"},
      {"\t\n\v\f\r x \r\n", "x", "x \r\n", "\t\n\v\f\r x"},
      // U+00A0, U+3000, U+2028, U+0085 are White_Space; U+200B (zero width space) and U+FEFF are
      // not.
      {"\xC2\xA0\xE3\x80\x80y\xE2\x80\xA8\xC2\x85", "y", "y\xE2\x80\xA8\xC2\x85",
       "\xC2\xA0\xE3\x80\x80y"},
      {"\xE2\x80\x8Bz\xEF\xBB\xBF", "\xE2\x80\x8Bz\xEF\xBB\xBF", "\xE2\x80\x8Bz\xEF\xBB\xBF",
       "\xE2\x80\x8Bz\xEF\xBB\xBF"},
      // An invalid byte is not white space and stays.
      {" \xFF ", "\xFF", "\xFF ", " \xFF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim(c.input), c.both) << testing::PrintToString(c.input);
    EXPECT_EQ(trim_start(c.input), c.start) << testing::PrintToString(c.input);
    EXPECT_EQ(trim_end(c.input), c.end) << testing::PrintToString(c.input);
  }
}

TEST(SplitWhitespace, YieldsNonEmptyPiecesBetweenRuns) {
  const std::vector<std::pair<std::string, std::vector<std::string_view>>> cases = {
      {"", {}},
      {" \t\n ", {}},
      {"one", {"one"}},
      {"  one  two\tthree\n", {"one", "two", "three"}},
      {"a\xE3\x80\x80"
       "b\xC2\xA0\xC2\xA0"
       "c",
       {"a", "b", "c"}},
      {"caf\xC3\xA9 na\xC3\xAFve", {"caf\xC3\xA9", "na\xC3\xAFve"}},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(split_whitespace(input), expected) << testing::PrintToString(input);
  }
}

TEST(ToLower, FullMappingWithFinalSigma) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"Hello WORLD 123", "hello world 123"},
      {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},  // ÉTÉ -> été
      {"\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2",
       "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},  // ПРИВЕТ
      // İ maps to i + combining dot above (unconditional special casing), not to plain i.
      {"\xC4\xB0", "i\xCC\x87"},
      // Σ is ς at the end of a word and σ elsewhere: ΟΔΟΣ ΣΑ -> οδος σα with final ς.
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 \xCE\xA3\xCE\x91",
       "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82 \xCF\x83\xCE\xB1"},
      {"\xCE\xA3", "\xCF\x83"},      // a lone sigma is not word-final
      {"\xE1\xBA\x9E", "\xC3\x9F"},  // ẞ -> ß
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(to_lower(input), expected) << input;
  }
}

TEST(CharClasses, MatchUnicodeProperties) {
  struct Case {
    char32_t c;
    bool alphabetic;
    bool numeric;
    bool whitespace;
  };
  const std::vector<Case> cases = {
      {U'a', true, false, false},      {U'\u00E9', true, false, false},
      {U'\u4E2D', true, false, false},                                   // CJK ideograph
      {U'7', false, true, false},      {U'\u0663', false, true, false},  // Arabic-Indic three (Nd)
      {U'\u2164', true, true, false},   // Roman numeral five: Nl, and Alphabetic
      {U'\u00BD', false, true, false},  // one half (No)
      {U'\u00B2', false, true, false},  // superscript two (No)
      {U' ', false, false, true},      {U'\u3000', false, false, true},
      {U'\u0085', false, false, true}, {U'\u200B', false, false, false},
      {U'_', false, false, false},     {U'-', false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_alphabetic(c.c), c.alphabetic) << std::hex << static_cast<uint32_t>(c.c);
    EXPECT_EQ(is_numeric(c.c), c.numeric) << std::hex << static_cast<uint32_t>(c.c);
    EXPECT_EQ(is_whitespace(c.c), c.whitespace) << std::hex << static_cast<uint32_t>(c.c);
  }
}

TEST(Scalars, CountTruncateAndIterate) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
  EXPECT_EQ(char_count(text), 5u);
  EXPECT_EQ(char_count(""), 0u);
  EXPECT_EQ(char_count("\xE2\x82x"), 2u);  // an invalid subpart counts once

  const std::vector<std::pair<size_t, std::string>> cuts = {
      {0, ""},   {1, "a"},   {2, "a\xC3\xA9"}, {4, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {5, text}, {60, text},
  };
  for (const auto& [n, expected] : cuts) EXPECT_EQ(truncate_chars(text, n), expected) << n;

  EXPECT_EQ(to_scalars(text),
            (std::vector<char32_t>{U'a', U'\u00E9', U'\u20AC', U'\U0001F600', U'z'}));
  EXPECT_EQ(to_scalars("\xFFq"), (std::vector<char32_t>{kReplacementChar, U'q'}));

  std::string rebuilt;
  for_each_scalar(text, [&](char32_t c) { append_utf8(rebuilt, c); });
  EXPECT_EQ(rebuilt, text);

  ScalarAt bad = decode_at("\xF0\x9F\x98z", 0);
  EXPECT_FALSE(bad.valid);
  EXPECT_EQ(bad.length, 3u);
  ScalarAt euro = decode_at(text, 3);
  EXPECT_TRUE(euro.valid);
  EXPECT_EQ(euro.value, U'\u20AC');
  EXPECT_EQ(euro.length, 3u);
}

TEST(AppendUtf8, ReplacesNonScalarValues) {
  std::string out;
  append_utf8(out, 0xD800);
  append_utf8(out, 0x110000);
  append_utf8(out, 0x10FFFF);
  EXPECT_EQ(out, "\xEF\xBF\xBD\xEF\xBF\xBD\xF4\x8F\xBF\xBF");
}

}  // namespace
}  // namespace support
