/*
 * Writes text between double quotes with the escapes of the chosen notation. append_quoted copies
 * what needs no escape and calls append_escape for each byte that does, which in the debug
 * notation relies on append_debug_hex for most control characters.
 */
#include "support/json/escape.h"

#include "support/json/scan.h"

namespace support {

// The first switch holds the escapes both notations share. Meant for bytes is_escaped accepts: any
// other would be written as a hex escape too.
void append_escape(std::string& out, unsigned char c, Quoting quoting) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      break;
  }
  if (quoting == Quoting::Debug) {
    if (c == '\0') {
      out += "\\0";
    } else {
      append_debug_hex(out, c);
    }
    return;
  }
  if (c == '\b') {
    out += "\\b";
  } else if (c == '\f') {
    out += "\\f";
  } else {
    const char escaped[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xf]};
    out.append(escaped, sizeof escaped);
  }
}

void append_debug_hex(std::string& out, uint32_t c) {
  static constexpr char kHex[] = "0123456789abcdef";
  char digits[8];
  int count = 0;
  // Digits come out lowest first and are written back in reverse, so 0x1f gives "1f" without
  // padding. The loop runs at least once, which gives zero its one digit, and eight places hold
  // any 32-bit value.
  do {
    digits[count++] = kHex[c & 0xf];
    c >>= 4;
  } while (c != 0);
  out += "\\u{";
  while (count > 0) out += digits[--count];
  out += '}';
}

void append_quoted(std::string& out, std::string_view text, Quoting quoting) {
  out.push_back('"');
  if (quoting == Quoting::Json) {
    // Every event and stored record passes here: plain runs are found many bytes at a time.
    while (!text.empty()) {
      bool high = false;  // non-ASCII is written raw
      const std::size_t run = detail::scan_plain(text.data(), 0, text.size(), high);
      out.append(text.data(), run);
      // A run that stops short has met a byte to escape; it is written and skipped together with
      // the run.
      if (run == text.size()) break;
      append_escape(out, static_cast<unsigned char>(text[run]), quoting);
      text.remove_prefix(run + 1);
    }
  } else {
    // Goes byte by byte because scan_plain lets DEL pass, which this notation escapes.
    for (const char ch : text) {
      const auto c = static_cast<unsigned char>(ch);
      if (is_escaped(c, quoting)) {
        append_escape(out, c, quoting);
      } else {
        out += ch;
      }
    }
  }
  out.push_back('"');
}

}  // namespace support
