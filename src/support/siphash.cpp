/*
 * Bytes are packed into little-endian 64-bit words, each mixed into four state words by one round;
 * finishing folds in the length and runs three more rounds on a copy.
 */
#include "support/siphash.h"

#include <bit>

namespace support {
namespace {

inline void sip_round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
  v0 += v1;
  v1 = std::rotl(v1, 13);
  v1 ^= v0;
  v0 = std::rotl(v0, 32);
  v2 += v3;
  v3 = std::rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = std::rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = std::rotl(v1, 17);
  v1 ^= v2;
  v2 = std::rotl(v2, 32);
}

}  // namespace

SipHasher13::SipHasher13(uint64_t k0, uint64_t k1)
    : m_v0(k0 ^ 0x736f6d6570736575ULL),
      m_v1(k1 ^ 0x646f72616e646f6dULL),
      m_v2(k0 ^ 0x6c7967656e657261ULL),
      m_v3(k1 ^ 0x7465646279746573ULL) {}

void SipHasher13::compress(uint64_t m) {
  m_v3 ^= m;
  sip_round(m_v0, m_v1, m_v2, m_v3);
  m_v0 ^= m;
}

void SipHasher13::write_u8(uint8_t byte) {
  // With two bytes pending, the third lands in bits 16 to 23.
  m_tail |= static_cast<uint64_t>(byte) << (8 * m_ntail);
  ++m_length;
  if (++m_ntail == 8) {
    compress(m_tail);
    m_tail = 0;
    m_ntail = 0;
  }
}

void SipHasher13::write(std::string_view bytes) {
  // Fills a partly filled word first, so input split across several writes hashes the same as one
  // write.
  size_t i = 0;
  while (i < bytes.size() && m_ntail != 0) write_u8(static_cast<uint8_t>(bytes[i++]));
  for (; i + 8 <= bytes.size(); i += 8) {
    uint64_t m = 0;
    for (int b = 0; b < 8; ++b)
      m |= static_cast<uint64_t>(static_cast<uint8_t>(bytes[i + b])) << (8 * b);
    compress(m);
    // These words bypass write_u8, which counts its own bytes.
    m_length += 8;
  }
  while (i < bytes.size()) write_u8(static_cast<uint8_t>(bytes[i++]));
}

uint64_t SipHasher13::finish() const {
  uint64_t v0 = m_v0, v1 = m_v1, v2 = m_v2, v3 = m_v3;
  // At most seven bytes are pending, so the top byte is free for the length modulo 256: "abc"
  // gives 0x0300000000636261.
  const uint64_t b = (m_length & 0xff) << 56 | m_tail;
  v3 ^= b;
  sip_round(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xff;
  sip_round(v0, v1, v2, v3);
  sip_round(v0, v1, v2, v3);
  sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

uint64_t siphash13(std::string_view bytes, uint64_t k0, uint64_t k1) {
  SipHasher13 hasher(k0, k1);
  hasher.write(bytes);
  return hasher.finish();
}

}  // namespace support
