/*
 * Checks the 26-character text form of ULIDs and the order in which a generator hands them out.
 * Fixed times and random bytes give exact expected strings; the real clock and random source are
 * then checked for form, order and uniqueness. A generator must keep its ids increasing even when
 * the clock stands still or steps back.
 */
#include "support/ulid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace support {
namespace {

// Leaves out I, L, O and U. The characters are in ascending ASCII order, so ids sort as text in
// the order of their values.
constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// 26 characters of 5 bits make 130 bits for a 128-bit value, so the first character carries only 3
// bits and cannot exceed 7. The size is tested first, which keeps s[0] from being read on an empty
// string.
bool is_ulid_text(const std::string& s) {
  return s.size() == 26 && s[0] <= '7' && std::all_of(s.begin(), s.end(), [](char c) {
           return kAlphabet.find(c) != std::string_view::npos;
         });
}

// A generator whose clock and random bytes the test sets.
struct Scripted {
  // Both lambdas below hold this object's address, so a Scripted must stay where it was built.
  int64_t now = 0;
  uint8_t fill = 0;
  UlidGenerator generator{[this] { return now; },
                          [this](uint8_t* out, size_t n) { std::fill(out, out + n, fill); }};
};

TEST(FormatUlid, EncodesTimeThenRandomInCrockfordBase32) {
  const std::vector<std::tuple<uint64_t, uint8_t, std::string>> cases = {
      {0, 0x00, "00000000000000000000000000"},
      {0, 0xFF, "0000000000ZZZZZZZZZZZZZZZZ"},
      {0xFFFFFFFFFFFFULL, 0xFF, "7ZZZZZZZZZZZZZZZZZZZZZZZZZ"},
      // 1469918176385 ms is the timestamp of the format's reference example.
      {1469918176385ULL, 0x00, "01ARYZ6S410000000000000000"},
  };
  for (const auto& [ms, fill, expected] : cases) {
    std::array<uint8_t, 10> random;
    random.fill(fill);
    EXPECT_EQ(format_ulid(ms, random), expected);
  }
}

TEST(UlidGenerator, NewTimestampDrawsFreshRandom) {
  Scripted s;
  s.now = 1469918176385;
  s.fill = 0x00;
  EXPECT_EQ(s.generator.next(), "01ARYZ6S410000000000000000");
  s.now += 1;
  s.fill = 0xFF;
  EXPECT_EQ(s.generator.next(), "01ARYZ6S42ZZZZZZZZZZZZZZZZ");
}

TEST(UlidGenerator, SameMillisecondOrClockStepBackIncrements) {
  Scripted s;
  s.now = 1469918176385;
  EXPECT_EQ(s.generator.next(), "01ARYZ6S410000000000000000");
  EXPECT_EQ(s.generator.next(), "01ARYZ6S410000000000000001");
  s.now -= 5000;  // clock stepped back: order is kept
  EXPECT_EQ(s.generator.next(), "01ARYZ6S410000000000000002");
}

// With all 80 random bits set, adding one carries into the time: ...S41 becomes ...S42 and the
// random part becomes zeros, though the clock has not moved.
TEST(UlidGenerator, RandomOverflowMovesToNextMillisecond) {
  Scripted s;
  s.now = 1469918176385;
  s.fill = 0xFF;
  const std::string first = s.generator.next();
  s.fill = 0x00;
  const std::string second = s.generator.next();
  EXPECT_EQ(first, "01ARYZ6S41ZZZZZZZZZZZZZZZZ");
  EXPECT_EQ(second, "01ARYZ6S420000000000000000");
}

TEST(UlidGenerator, ConcurrentCallersGetDistinctOrderedIds) {
  UlidGenerator generator;
  std::vector<std::vector<std::string>> per_thread(4);
  std::vector<std::thread> threads;
  for (auto& out : per_thread) {
    threads.emplace_back([&generator, &out] {
      for (int i = 0; i < 2000; ++i) out.push_back(generator.next());
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> all;
  for (const auto& ids : per_thread) {
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    for (const auto& id : ids) {
      ASSERT_TRUE(is_ulid_text(id)) << id;
      all.insert(id);
    }
  }
  // 4 threads with 2000 ids each. The sorted check accepts equal neighbours, so it is this count
  // that proves there are no duplicates.
  EXPECT_EQ(all.size(), 8000u);
}

TEST(NewUlid, IsWellFormedAndIncreasing) {
  std::string previous = new_ulid();
  for (int i = 0; i < 1000; ++i) {
    std::string id = new_ulid();
    ASSERT_TRUE(is_ulid_text(id)) << id;
    ASSERT_LT(previous, id);
    previous = id;
  }
}

}  // namespace
}  // namespace support
