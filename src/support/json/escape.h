// How a text is written between double quotes in the two notations the core writes: JSON, for
// every stored file and event (json.h), and the debug notation the log's readers know (Rust's
// `{:?}` of a string), for log lines and the strict reader's texts. The two agree on '"', '\\',
// '\n', '\r' and '\t' and on leaving everything else from ' ' up as it is; they differ on the
// other control characters: JSON writes "\b", "\f" and "\u001f", the debug notation "\0" and
// "\u{1f}", and escapes DEL as "\u{7f}" too. Bytes from 0x80 up are never escaped here.
//
// Pure; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace support {

enum class Quoting { Json, Debug };

// Whether the notation escapes this byte.
constexpr bool is_escaped(unsigned char c, Quoting quoting) {
  return c == '"' || c == '\\' || c < 0x20 || (quoting == Quoting::Debug && c == 0x7f);
}

// The escape of a byte the notation escapes, appended to `out`.
void append_escape(std::string& out, unsigned char c, Quoting quoting);

// The debug notation's escape of any scalar value, "\u{1f}", appended to `out`.
void append_debug_hex(std::string& out, uint32_t c);

// `text` between double quotes, each byte the notation escapes escaped, appended to `out`.
void append_quoted(std::string& out, std::string_view text, Quoting quoting);

}  // namespace support
