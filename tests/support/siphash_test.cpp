#include "support/siphash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace support {
namespace {

// The registry derives ids from the text followed by 0xFF under the zero key; these values are
// stored on disk and must never change.
TEST(SipHash13, RegistryIdVectors) {
  const std::vector<std::pair<std::string, uint64_t>> cases = {
      {"abc", 0xef09e0f4895a251dULL},
      {"/f", 0x0dd6f8adc7fb4d62ULL},
      {"", 0x30406ea523c53defULL},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(siphash13(text + "\xFF"), expected) << text;
    SipHasher13 hasher;
    hasher.write(text);
    hasher.write_u8(0xFF);
    EXPECT_EQ(hasher.finish(), expected) << text;
  }
}

TEST(SipHash13, IncrementalWritesMatchOneShotAcrossBlockBoundaries) {
  std::string message;
  for (int i = 0; i < 40; ++i) message.push_back(static_cast<char>(i * 7 + 1));
  for (size_t len = 0; len <= message.size(); ++len) {
    const std::string_view whole(message.data(), len);
    const uint64_t expected = siphash13(whole, 0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL);
    for (size_t split = 0; split <= len; ++split) {
      SipHasher13 hasher(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL);
      hasher.write(whole.substr(0, split));
      hasher.write(whole.substr(split));
      ASSERT_EQ(hasher.finish(), expected) << "len " << len << " split " << split;
    }
  }
}

TEST(SipHash13, KeyAndLengthChangeTheResult) {
  EXPECT_NE(siphash13("abc", 0, 0), siphash13("abc", 1, 0));
  EXPECT_NE(siphash13("abc", 0, 0), siphash13("abc", 0, 1));
  // The length byte keeps trailing zero bytes from colliding with a shorter message.
  EXPECT_NE(siphash13(std::string_view("a\0", 2)), siphash13("a"));
  EXPECT_NE(siphash13(std::string(8, '\0')), siphash13(""));
}

}  // namespace
}  // namespace support
