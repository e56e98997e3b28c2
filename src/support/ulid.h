// ULID generator: 26 Crockford base32 characters, a 48-bit millisecond timestamp followed by 80
// random bits. Within one millisecond (or when the clock steps back) the previous random part is
// incremented instead of redrawn, so ids from one generator sort in creation order.
//
// UlidGenerator is thread-safe; `next` may be called from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace support {

class UlidGenerator {
 public:
  using Clock = std::function<int64_t()>;  // ms since the Unix epoch
  // Fills the buffer with random bytes.
  using Rng = std::function<void(uint8_t* out, size_t n)>;

  // Defaults: the system clock and the OS random source.
  UlidGenerator();
  UlidGenerator(Clock clock, Rng rng);

  std::string next();

 private:
  Clock m_clock;
  Rng m_rng;

  std::mutex m_mutex;  // guards the fields below
  int64_t m_last_ms = -1;
  std::array<uint8_t, 10> m_last_random{};
};

// Formats a timestamp and 80 random bits as a ULID string.
std::string format_ulid(uint64_t ms, const std::array<uint8_t, 10>& random);

// From a process-wide generator (the monotonic guarantee holds across callers).
std::string new_ulid();

}  // namespace support
