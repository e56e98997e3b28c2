// The hot loop shared by the JSON writer and reader: finding where a string stops being plain.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace support::detail {

// The index of the first byte at or after `i` that is '"', '\\' or a control character, or `n`.
// `high` is set when a byte >= 0x80 was passed (then UTF-8 must be checked).
inline std::size_t scan_plain(const char* p, std::size_t i, std::size_t n, bool& high) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
#if defined(__SSE2__)
  {
    const __m128i quote16 = _mm_set1_epi8('"');
    const __m128i backslash16 = _mm_set1_epi8('\\');
    const __m128i control16 = _mm_set1_epi8(0x1F);
    while (i + 16 <= n) {
      __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      __m128i hit =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, quote16), _mm_cmpeq_epi8(w, backslash16)),
                       _mm_cmpeq_epi8(_mm_min_epu8(w, control16), w));
      auto stop = static_cast<unsigned>(_mm_movemask_epi8(hit));
      auto high_bits = static_cast<unsigned>(_mm_movemask_epi8(w));
      if (stop != 0) {
        int plain = std::countr_zero(stop);
        if ((high_bits & ((1u << plain) - 1)) != 0) high = true;
        return i + static_cast<std::size_t>(plain);
      }
      if (high_bits != 0) high = true;
      i += 16;
    }
  }
#endif
  uint64_t seen_high = 0;
  while (i + 8 <= n) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    uint64_t quote = w ^ (kOnes * '"');
    uint64_t backslash = w ^ (kOnes * '\\');
    // The lowest flagged byte is exact (a false flag can only follow a true one).
    uint64_t stop = (((w - kOnes * 0x20) & ~w) | ((quote - kOnes) & ~quote) |
                     ((backslash - kOnes) & ~backslash)) &
                    kHigh;
    if (stop != 0) {
      int plain = std::countr_zero(stop) / 8;
      if (plain > 0) seen_high |= w & (~uint64_t{0} >> (64 - 8 * plain));
      if ((seen_high & kHigh) != 0) high = true;
      return i + static_cast<std::size_t>(plain);
    }
    seen_high |= w;
    i += 8;
  }
  if ((seen_high & kHigh) != 0) high = true;
  while (i < n) {
    auto c = static_cast<unsigned char>(p[i]);
    if (c == '"' || c == '\\' || c < 0x20) break;
    if (c >= 0x80) high = true;
    ++i;
  }
  return i;
}

}  // namespace support::detail
