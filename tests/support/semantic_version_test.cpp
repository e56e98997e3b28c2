// The order of versions, which decides what the updater installs and which agent is too old.
#include "support/semantic_version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace support {
namespace {

// Numeric pre-release identifiers compare as numbers, so rc.2 comes before rc.10 although text
// order says otherwise. A list that is a prefix of another comes first, and build metadata does
// not count. The last row holds 2^64 - 1, the largest unsigned 64-bit value.
TEST(SemanticVersionTest, OrdersByPrecedence) {
  struct Case {
    std::string a;
    std::string b;
    int order;  // sign of a <=> b
  };
  const std::vector<Case> cases = {
      {"0.2.0", "0.2.0", 0},
      {"0.2.1", "0.2.0", 1},
      {"0.10.0", "0.9.9", 1},
      {"1.0.0", "0.99.99", 1},
      {"0.2.0", "0.2.0-rc.1", 1},
      {"0.2.0-rc.2", "0.2.0-rc.10", -1},
      {"0.2.0-alpha", "0.2.0-alpha.1", -1},
      {"0.2.0-alpha.beta", "0.2.0-alpha.1", 1},
      {"0.2.0-beta", "0.2.0-alpha", 1},
      {"0.2.0+build.7", "0.2.0", 0},
      {"18446744073709551615.0.0", "1.0.0", 1},
  };
  for (const auto& c : cases) {
    auto a = parse_semantic_version(c.a);
    auto b = parse_semantic_version(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    const auto order = compare(*a, *b);
    EXPECT_EQ(order < 0 ? -1 : order > 0 ? 1 : 0, c.order) << c.a << " vs " << c.b;
  }
}

// The last text starts with 2^64, one more than the largest major version accepted above. It must
// be refused: wrapped to 64 bits it would read as 0.0.0.
TEST(SemanticVersionTest, RefusesWhatIsNotAVersion) {
  for (const char* text :
       {"", "0.2", "0.2.0.1", "v0.2.0", "00.2.0", "0.2.x", "0.2.0-", "0.2.0-rc..1", "0.2.0-01",
        "0.2.0+", " 0.2.0", "0.2.0 ", "18446744073709551616.0.0"})
    EXPECT_FALSE(parse_semantic_version(text).has_value()) << '"' << text << '"';
}

}  // namespace
}  // namespace support
