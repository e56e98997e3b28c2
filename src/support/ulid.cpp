#include "support/ulid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "support/clock.h"

namespace support {
namespace {

constexpr char kCrockford[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

void os_random(uint8_t* out, size_t n) {
  while (n > 0) {
    ssize_t got = getrandom(out, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Without an entropy source ids could collide; continuing would corrupt stored data.
      std::abort();
    }
    out += got;
    n -= static_cast<size_t>(got);
  }
}

// Adds one to the 80-bit big-endian number; false when it wrapped to zero.
bool increment(std::array<uint8_t, 10>& bytes) {
  for (size_t i = bytes.size(); i-- > 0;) {
    if (++bytes[i] != 0) return true;
  }
  return false;
}

}  // namespace

std::string format_ulid(uint64_t ms, const std::array<uint8_t, 10>& random) {
  // 128 bits: 48 of time then 80 random, written as 26 base32 digits (the top two bits are zero).
  unsigned __int128 value = static_cast<unsigned __int128>(ms & 0xFFFFFFFFFFFFULL) << 80;
  for (size_t i = 0; i < random.size(); ++i) {
    value |= static_cast<unsigned __int128>(random[i]) << (8 * (random.size() - 1 - i));
  }
  std::string out(26, '0');
  for (size_t i = 26; i-- > 0;) {
    out[i] = kCrockford[static_cast<unsigned>(value & 0x1F)];
    value >>= 5;
  }
  return out;
}

UlidGenerator::UlidGenerator() : UlidGenerator(now_ms, os_random) {}

UlidGenerator::UlidGenerator(Clock clock, Rng rng)
    : m_clock(std::move(clock)), m_rng(std::move(rng)) {}

std::string UlidGenerator::next() {
  const int64_t now = m_clock();
  std::lock_guard lock(m_mutex);
  // A clock that steps back is treated like the same millisecond, so order is kept.
  if (m_last_ms >= 0 && now <= m_last_ms) {
    if (!increment(m_last_random)) {
      // 2^80 ids in one millisecond: move into the next one rather than repeat an id.
      ++m_last_ms;
      m_rng(m_last_random.data(), m_last_random.size());
    }
  } else {
    m_last_ms = now < 0 ? 0 : now;
    m_rng(m_last_random.data(), m_last_random.size());
  }
  return format_ulid(static_cast<uint64_t>(m_last_ms), m_last_random);
}

std::string new_ulid() {
  static UlidGenerator generator;
  return generator.next();
}

}  // namespace support
