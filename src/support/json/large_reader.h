// A large piece of outside JSON (a server's answer of up to many MiB) read as a Json value at a
// cost bound to its size, in time and in memory.
//
// nlohmann's own reading of it is neither: an object of the ordered kind looks every new key up
// among the keys before it (time quadratic in its members: 80,000 keys take ten seconds), and a
// text of small values ("[1,1,...]", "[{},{},...]") costs sixteen to twenty-five times its size,
// since each value takes a 16-byte slot plus a heap block of its own and containers grow by
// doubling. This reader walks the text twice with nlohmann's SAX parser: first to check it
// (syntax and the nesting limit kMaxJsonDepth), count each container's elements and add up the
// bytes the value will take; then, when that is within kLargeJsonCostFactor times the text's size,
// to build it with each container reserved to its final size. The value is the one nlohmann's
// parser gives: a repeated key keeps its first place and takes its last value.
//
// Pure; any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

#include "support/json/json.h"

namespace support {

// What the value may take beside its text, as a multiple of the text's size. The answers GitHub
// gives (records of named texts, numbers and flags) take three to four and a half times their
// size; a text of nothing but small values would take seven to twenty.
inline constexpr std::size_t kLargeJsonCostFactor = 6;
// Besides that, what any value may take however small its text.
inline constexpr std::size_t kLargeJsonCostAllowance = 64 * 1024;

enum class LargeJsonRefusal {
  NotJson,    // a syntax error, or nesting past kMaxJsonDepth
  TooCostly,  // the value would take more than its allowance
};

[[nodiscard]] std::expected<Json, LargeJsonRefusal> read_large_json(std::string_view text);

}  // namespace support
