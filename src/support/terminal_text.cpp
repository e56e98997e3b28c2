#include "support/terminal_text.h"

namespace support {
namespace {

constexpr char kEsc = '\x1b';
constexpr char kBel = '\x07';

bool csi_final(unsigned char c) { return c >= 0x40 && c <= 0x7e; }

// The end of a control sequence's parameters and intermediates, starting at `at`: one past its
// final byte, or the end of the text when it is cut off.
size_t skip_csi(std::string_view text, size_t at) {
  while (at < text.size()) {
    auto c = static_cast<unsigned char>(text[at++]);
    if (csi_final(c)) return at;
    if (c < 0x20 || c > 0x3f) return at - 1;  // not a sequence byte: the sequence ends before it
  }
  return at;
}

// One past an operating-system command's terminator (BEL or ESC \), or the end of the text.
size_t skip_osc(std::string_view text, size_t at) {
  while (at < text.size()) {
    if (text[at] == kBel) return at + 1;
    if (text[at] == kEsc && at + 1 < text.size() && text[at + 1] == '\\') return at + 2;
    ++at;
  }
  return at;
}

}  // namespace

std::string plain_terminal_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == kEsc) {
      if (i + 1 >= text.size()) break;
      char kind = text[i + 1];
      if (kind == '[') {
        i = skip_csi(text, i + 2);
      } else if (kind == ']' || kind == 'P' || kind == '_' || kind == '^' || kind == 'X') {
        i = skip_osc(text, i + 2);  // string commands end the same way
      } else {
        i += 2;
      }
      continue;
    }
    // U+009B in UTF-8: the one-byte control sequence introducer.
    if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x9b) {
      i = skip_csi(text, i + 2);
      continue;
    }
    if (c == '\r') {
      if (i + 1 >= text.size() || text[i + 1] != '\n') out += '\n';
      ++i;
      continue;
    }
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) {
      ++i;
      continue;
    }
    out += static_cast<char>(c);
    ++i;
  }
  return out;
}

}  // namespace support
