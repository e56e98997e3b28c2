#include "support/unicode.h"

#include <algorithm>
#include <cstring>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace support {

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

ScalarAt decode_at(std::string_view text, size_t offset) {
  // ICU's U8_NEXT (ICU 60+) consumes exactly one maximal invalid subpart on error, which is the
  // substitution rule we promise.
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t i = static_cast<int32_t>(offset);
  const int32_t length = static_cast<int32_t>(text.size());
  UChar32 c = 0;
  U8_NEXT(s, i, length, c);
  return ScalarAt{
      .value = c < 0 ? kReplacementChar : static_cast<char32_t>(c),
      .offset = offset,
      .length = static_cast<size_t>(i) - offset,
      .valid = c >= 0,
  };
}

void append_utf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacementChar;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string decode_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t valid_from = 0;
  size_t i = 0;
  while (i < bytes.size()) {
    ScalarAt s = decode_at(bytes, i);
    if (!s.valid) {
      out.append(bytes.substr(valid_from, i - valid_from));
      append_utf8(out, kReplacementChar);
      valid_from = i + s.length;
    }
    i += s.length;
  }
  out.append(bytes.substr(valid_from));
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t size = bytes.size();
  for (size_t i = 0; i < size;) {
    // Plain ASCII, most of any text here, is passed over eight bytes at a time.
    if (i + 8 <= size) {
      uint64_t word = 0;
      std::memcpy(&word, s + i, sizeof word);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    // A sequence is at most four bytes long.
    const auto length = static_cast<int32_t>(std::min<size_t>(size - i, 4));
    int32_t at = 0;
    UChar32 c = 0;
    U8_NEXT(s + i, at, length, c);
    if (c < 0) return false;
    i += static_cast<size_t>(at);
  }
  return true;
}

std::string valid_utf8(std::string text) {
  if (is_valid_utf8(text)) return text;
  return decode_lossy(text);
}

bool is_whitespace(char32_t c) {
  // ASCII White_Space is tab to carriage return and the space.
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool is_alphabetic(char32_t c) { return u_isUAlphabetic(static_cast<UChar32>(c)); }

bool is_numeric(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

std::string_view trim_start(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    ScalarAt s = decode_at(text, i);
    if (!is_whitespace(s.value)) break;
    i += s.length;
  }
  return text.substr(i);
}

std::string_view trim_end(std::string_view text) {
  // An ASCII byte is always a scalar of its own, so trailing ASCII is settled from the back;
  // this is the common case on hot paths (every line an agent sends).
  while (!text.empty() && static_cast<unsigned char>(text.back()) < 0x80) {
    if (!is_whitespace(static_cast<unsigned char>(text.back()))) return text;
    text.remove_suffix(1);
  }
  // Forward scan: stepping backwards over UTF-8 cannot tell where an invalid subpart begins.
  size_t end = 0;
  for (size_t i = 0; i < text.size();) {
    ScalarAt s = decode_at(text, i);
    i += s.length;
    if (!is_whitespace(s.value)) end = i;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < text.size();) {
    ScalarAt s = decode_at(text, i);
    if (is_whitespace(s.value)) {
      if (start != std::string_view::npos) pieces.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += s.length;
  }
  if (start != std::string_view::npos) pieces.push_back(text.substr(start));
  return pieces;
}

std::string to_lower(std::string_view text) {
  // The root locale gives the language-neutral full mapping (SpecialCasing without the
  // Turkish/Lithuanian rules) plus the final-sigma context rule.
  const std::string valid = valid_utf8(std::string(text));
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), valid.size()));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::vector<char32_t> to_scalars(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for_each_scalar(text, [&](char32_t c) { out.push_back(c); });
  return out;
}

std::string truncate_chars(std::string_view text, size_t n) {
  size_t i = 0;
  for (size_t count = 0; count < n && i < text.size(); ++count) i += decode_at(text, i).length;
  return std::string(text.substr(0, i));
}

size_t char_count(std::string_view text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++count) i += decode_at(text, i).length;
  return count;
}

}  // namespace support
