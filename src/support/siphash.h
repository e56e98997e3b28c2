// SipHash-1-3 with a 128-bit key, the function behind Rust's std DefaultHasher. Ids that must stay
// stable across versions (the registry's) are derived with it, so its output is part of the
// stored format and must never change.
//
// Pure; callable from any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace support {

uint64_t siphash13(std::string_view bytes, uint64_t k0 = 0, uint64_t k1 = 0);

// Incremental form, for hashing several pieces as one message (e.g. a string followed by the
// 0xFF terminator Rust's Hash for str writes).
class SipHasher13 {
 public:
  explicit SipHasher13(uint64_t k0 = 0, uint64_t k1 = 0);
  void write(std::string_view bytes);
  void write_u8(uint8_t byte);
  // Does not change the state; may be called again after more writes.
  uint64_t finish() const;

 private:
  void compress(uint64_t m);

  uint64_t m_v0, m_v1, m_v2, m_v3;
  uint64_t m_tail = 0;    // pending bytes, little-endian
  size_t m_ntail = 0;     // count of pending bytes (< 8)
  uint64_t m_length = 0;  // total bytes written
};

}  // namespace support
