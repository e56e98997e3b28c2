// How deep outside JSON may nest. Every JSON that enters the core (the page's frames, the agent's
// lines, the answers of `opencode serve` and GitHub, stored files) is refused past this many
// nested arrays and objects before anything recursive reads it: copying, writing or converting a
// value recurses once per level, so a line nesting 30,000 levels would overflow the stack. The
// strict reader (reader.h) stops at this depth on its own.
//
// Pure; any thread.
#pragma once

#include <string_view>

namespace support {

inline constexpr int kMaxJsonDepth = 128;

// False when an array or object in `text` opens deeper than `limit` levels. Strings are stepped
// over (brackets inside them do not count); nothing else is checked, so a text that is not JSON
// may well pass.
bool nesting_within(std::string_view text, int limit = kMaxJsonDepth);

}  // namespace support
