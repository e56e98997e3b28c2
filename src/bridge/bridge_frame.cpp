#include "bridge/bridge_frame.h"

#include <cstddef>
#include <string_view>

#include "support/json/reader.h"
#include "support/json/scan.h"

namespace bridge {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The \uXXXX escape at `at` (which points at the backslash), when it is one.
std::optional<unsigned> escape_at(const std::string& text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned value = 0;
  for (std::size_t k = 2; k < 6; ++k) {
    int digit = hex_digit(text[at + k]);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return value;
}

// Rewrites every lone surrogate escape in `text` as "\ufffd" (the same length, so offsets stay)
// and finds where the value of the root object's last "id" member starts.
std::optional<std::size_t> repair_and_find_id(std::string& text) {
  std::optional<std::size_t> id_start;
  int depth = 0;
  std::size_t key_begin = 0, key_end = 0;  // the last string closed at depth 1, quotes excluded
  bool key_is_last_token = false;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    if (c == '"') {
      const std::size_t begin = i + 1;
      std::size_t j = begin;
      while (true) {
        bool high = false;
        j = support::detail::scan_plain(text.data(), j, n, high);
        if (j >= n || text[j] == '"') break;
        if (text[j] != '\\') {  // a raw control character: the reader will name it
          ++j;
          continue;
        }
        std::optional<unsigned> unit = escape_at(text, j);
        if (!unit) {
          j += 2;  // any other escape, the escaped quote included
          continue;
        }
        if (*unit >= 0xD800 && *unit <= 0xDBFF) {
          std::optional<unsigned> low = escape_at(text, j + 6);
          if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
            j += 12;
            continue;
          }
        }
        if (*unit >= 0xD800 && *unit <= 0xDFFF) text.replace(j, 6, "\\ufffd");
        j += 6;
      }
      if (depth == 1) {
        key_begin = begin;
        key_end = j;
        key_is_last_token = true;
      }
      i = j + 1;
      continue;
    }
    switch (c) {
      case '{':
      case '[':
        ++depth;
        key_is_last_token = false;
        break;
      case '}':
      case ']':
        if (depth > 0) --depth;
        key_is_last_token = false;
        break;
      case ':':
        if (depth == 1 && key_is_last_token &&
            std::string_view(text).substr(key_begin, key_end - key_begin) == "id")
          id_start = i + 1;
        key_is_last_token = false;
        break;
      case ' ':
      case '\t':
      case '\n':
      case '\r':
        break;
      default:
        key_is_last_token = false;
        break;
    }
    ++i;
  }
  return id_start;
}

}  // namespace

BridgeFrame read_frame(std::string text) {
  const std::optional<std::size_t> id_start = repair_and_find_id(text);
  BridgeFrame frame{.message = support::fail("")};
  {
    support::JsonDocument doc(text, support::JsonDocument::Borrow{});
    auto value = doc.root().read_any();
    support::Status end = value ? doc.finish() : support::Status();
    if (value && end) {
      if (value->is_object()) {
        if (auto it = value->find("id"); it != value->end()) frame.id = *it;
      }
      frame.message = std::move(*value);
      return frame;
    }
    frame.message = support::fail("the message cannot be read: " +
                                  (value ? end.error().text : value.error().text));
  }
  if (id_start) {
    // The id alone, read as the value it starts; what follows it does not matter here.
    support::JsonDocument doc(std::string_view(text).substr(*id_start),
                              support::JsonDocument::Borrow{});
    auto id = doc.root().read_any();
    frame.id = id ? std::move(*id) : support::Json(nullptr);
  }
  return frame;
}

}  // namespace bridge
