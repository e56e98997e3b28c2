// Unicode text helpers over ICU, matching the semantics of Rust's str/char methods so that texts
// produced here agree byte for byte with the ones users already know.
//
// All functions are pure and may be called from any thread. Inputs of type std::string_view are
// treated as UTF-8; functions that need valid UTF-8 say so, the rest decode lossily.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace support {

inline constexpr char32_t kReplacementChar = U'\uFFFD';

// Decodes bytes as UTF-8, replacing each maximal invalid subpart with one U+FFFD (the
// WHATWG/Unicode "substitution of maximal subparts" practice, as String::from_utf8_lossy).
std::string decode_lossy(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// `text` itself when it is valid UTF-8 (moved, not copied: a diff or a page can be megabytes),
// else decode_lossy(text).
std::string valid_utf8(std::string text);

// Trim Unicode White_Space code points. The input must be valid UTF-8; the result is a view
// into it.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// Non-empty pieces separated by runs of White_Space. Views into `text` (valid UTF-8).
std::vector<std::string_view> split_whitespace(std::string_view text);

// A-Z made a-z, every other byte kept: for names that are ASCII by their protocol (hosts,
// logins, git's boolean words).
std::string ascii_lower(std::string text);

// Full Unicode lowercase mapping, context-free except for final sigma (as str::to_lowercase).
std::string to_lower(std::string_view text);

bool is_alphabetic(char32_t c);  // Alphabetic property
bool is_numeric(char32_t c);     // general category Nd, Nl or No
bool is_whitespace(char32_t c);  // White_Space property

// One decoded scalar value and the byte range it came from.
struct ScalarAt {
  char32_t value = 0;
  size_t offset = 0;  // byte offset of the first byte
  size_t length = 0;  // bytes consumed (an invalid subpart decodes to U+FFFD)
  bool valid = true;  // false when `value` replaces an invalid subpart
};

// Decodes the scalar value starting at byte `offset`; invalid bytes yield U+FFFD over the
// maximal invalid subpart. `offset` must be < text.size().
ScalarAt decode_at(std::string_view text, size_t offset);

// Appends the UTF-8 encoding of `c` (surrogates and values past U+10FFFF become U+FFFD).
void append_utf8(std::string& out, char32_t c);

std::vector<char32_t> to_scalars(std::string_view text);

// Calls f(char32_t) for each scalar value, lossily.
template <class F>
void for_each_scalar(std::string_view text, F&& f) {
  for (size_t i = 0; i < text.size();) {
    ScalarAt s = decode_at(text, i);
    f(s.value);
    i += s.length;
  }
}

// The first n scalar values of `text` (all of it when shorter). Valid UTF-8 in, valid out.
std::string truncate_chars(std::string_view text, size_t n);

// Number of scalar values (invalid subparts count one each).
size_t char_count(std::string_view text);

}  // namespace support
