// What a program wrote for a terminal, made plain text for a page: the escape sequences that
// colour or move the cursor are removed, line breaks stay line breaks.
//
// A pure function; callable from any thread.
#pragma once

#include <string>
#include <string_view>

namespace support {

// Removes ESC sequences (CSI "ESC [ ... final", OSC "ESC ] ... BEL or ESC \", the other two-byte
// forms), the one-byte CSI (U+009B) and its sequence, and every other control character but line
// feed and tab; a carriage return before a line feed is dropped, any other becomes a line feed.
// Everything else, invalid UTF-8 included, is kept as it is.
std::string plain_terminal_text(std::string_view text);

}  // namespace support
