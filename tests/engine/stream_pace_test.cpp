#include "engine/stream_pace.h"

#include <gtest/gtest.h>

#include <vector>

namespace engine {
namespace {

using namespace std::chrono_literals;

// The reader stays awake only between inputs of a fast stream, and never past the window after
// the last input: a slow stream or a pause must cost no processor time.
TEST(StreamPace, StaysAwakeOnlyBetweenInputsOfAFastStream) {
  struct Case {
    const char* name;
    std::vector<std::chrono::microseconds> arrivals;  // since the start
    bool can_spin;
    std::optional<std::chrono::microseconds> awake_until;  // since the start
  };
  const Case cases[] = {
      {"nothing read yet", {}, true, std::nullopt},
      {"one input", {0us}, true, std::nullopt},
      {"two inputs 200 us apart", {0us, 200us}, true, 700us},
      {"a stream at a person's pace", {0us, 20'000us, 40'000us}, true, std::nullopt},
      {"a pause after a fast stream", {0us, 200us, 400us, 50'000us}, true, std::nullopt},
      {"a fast stream after a pause", {0us, 50'000us, 50'100us}, true, 50'600us},
      {"exactly the window apart", {0us, 500us}, true, std::nullopt},
      {"one processor", {0us, 200us}, false, std::nullopt},
  };
  const auto start = StreamPace::Clock::time_point{} + 1s;
  for (const Case& c : cases) {
    StreamPace pace{.can_spin = c.can_spin};
    for (auto at : c.arrivals) pace.arrived(start + at);
    const auto until = pace.awake_until();
    ASSERT_EQ(until.has_value(), c.awake_until.has_value()) << c.name;
    if (until) EXPECT_EQ(*until, start + *c.awake_until) << c.name;
  }
}

}  // namespace
}  // namespace engine
