#include "support/json/document_parser.h"

#include "support/unicode.h"

namespace support {
namespace {

// Decodes each sequence only to judge it; an empty text is valid.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int extra;
    uint32_t cp;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms, so two-byte
    // sequences need no range check later. Lead bytes above 0xF4 would pass 0x10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The last continuation byte sits at i + extra and must exist before the loop reads it.
    if (i + static_cast<std::size_t>(extra) >= s.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      auto d = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past the Unicode range: E0 80 80 decodes to 0,
    // ED A0 80 to 0xD800 and F4 90 80 80 to 0x110000.
    if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return false;
    }
    i += static_cast<std::size_t>(extra) + 1;
  }
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// After the opening quote; leaves the index past the closing one. A literal without escapes
// is viewed in place; one with escapes is decoded into the document's storage.
bool JsonParser::string(std::string_view& out) {
  std::size_t start = m_i;
  bool high = false;
  scan_plain(high);
  if (at_end()) return error("EOF while parsing a string");
  if (m_s[m_i] == '"') {
    out = m_s.substr(start, m_i - start);
    ++m_i;
    // Pure ASCII needs no check, so the text is walked a second time only when scan_plain passed a
    // high byte.
    if (high && !valid_utf8(out)) return error("invalid unicode code point");
    return true;
  }
  std::string& buf = m_doc.m_decoded;
  // Earlier strings are views into this buffer, so it must not move while it grows. Room for the
  // whole text is enough for every literal together, because an escape takes more bytes in the
  // source than it decodes to.
  if (buf.capacity() < m_s.size()) buf.reserve(m_s.size());
  // Decoded literals lie one after another in the buffer; this one begins here.
  const std::size_t from = buf.size();
  for (;;) {
    if (at_end()) return error("EOF while parsing a string");
    char c = m_s[m_i];
    if (c == '"') {
      buf.append(m_s.substr(start, m_i - start));
      ++m_i;
      out = std::string_view(buf).substr(from);
      if (!valid_utf8(out)) return error("invalid unicode code point");
      return true;
    }
    if (c == '\\') {
      buf.append(m_s.substr(start, m_i - start));
      ++m_i;
      if (!escape(buf)) return false;
      // The next plain run starts after the escape, so its source bytes are never copied.
      start = m_i;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      ++m_i;
      return error("control character (\\u0000-\\u001F) found while parsing a string");
    }
    scan_plain(high);
  }
}

// Called with the index just past the backslash. The letter is consumed before it is judged, so
// the error for an unknown escape is placed after it.
bool JsonParser::escape(std::string& out) {
  if (at_end()) return error("EOF while parsing a string");
  char c = m_s[m_i++];
  switch (c) {
    case '"':
      out.push_back('"');
      return true;
    case '\\':
      out.push_back('\\');
      return true;
    case '/':
      out.push_back('/');
      return true;
    case 'b':
      out.push_back('\b');
      return true;
    case 'f':
      out.push_back('\f');
      return true;
    case 'n':
      out.push_back('\n');
      return true;
    case 'r':
      out.push_back('\r');
      return true;
    case 't':
      out.push_back('\t');
      return true;
    case 'u':
      return unicode_escape(out);
    default:
      return error("invalid escape");
  }
}

bool JsonParser::hex4(uint32_t& value) {
  // With fewer than four bytes left the index jumps to the end, which puts the error at the end of
  // the text.
  if (m_s.size() - m_i < 4) {
    m_i = m_s.size();
    return error("EOF while parsing a string");
  }
  value = 0;
  // A bad digit does not stop the loop: the whole group is consumed first, so the error's column
  // is the same whichever digit was wrong.
  bool good = true;
  for (int k = 0; k < 4; ++k) {
    int h = hex_value(m_s[m_i + static_cast<std::size_t>(k)]);
    if (h < 0) good = false;
    value = value * 16 + static_cast<uint32_t>(h < 0 ? 0 : h);
  }
  m_i += 4;
  if (!good) return error("invalid escape");
  return true;
}

bool JsonParser::unicode_escape(std::string& out) {
  uint32_t n = 0;
  if (!hex4(n)) return false;
  // The second half of a surrogate pair cannot come first.
  if (n >= 0xDC00 && n <= 0xDFFF) return error("lone leading surrogate in hex escape");
  if (n < 0xD800 || n > 0xDBFF) {
    append_utf8(out, n);
    return true;
  }
  if (at_end()) return error("EOF while parsing a string");
  if (m_s[m_i] != '\\') {
    ++m_i;
    return error("unexpected end of hex escape");
  }
  ++m_i;
  if (at_end()) return error("EOF while parsing a string");
  if (m_s[m_i] != 'u') {
    ++m_i;
    return error("unexpected end of hex escape");
  }
  ++m_i;
  uint32_t n2 = 0;
  if (!hex4(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return error("lone leading surrogate in hex escape");
  // Each half carries ten bits above the 0x10000 base: D83D and DE00 give 0x3D << 10 | 0x200 =
  // 0xF600, and so 0x1F600.
  append_utf8(out, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  return true;
}

}  // namespace support
