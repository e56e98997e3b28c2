/*
 * Follows a JSON pointer through a parsed value one token at a time and reads strings and integers
 * at its end. The pointer returned by json_at leads into the given root, so it is valid only while
 * that root lives unchanged.
 */
#include "github/json_pointer.h"

#include <charconv>
#include <limits>

namespace github {

const support::Json* json_at(const support::Json& root, std::string_view pointer) {
  if (pointer.empty()) return &root;
  if (pointer.front() != '/') return nullptr;
  const support::Json* node = &root;
  size_t pos = 1;
  while (true) {
    size_t end = pointer.find('/', pos);
    if (end == std::string_view::npos) end = pointer.size();
    std::string token;
    for (size_t i = pos; i < end; ++i) {
      if (pointer[i] != '~') {
        token.push_back(pointer[i]);
      } else if (i + 1 < end && (pointer[i + 1] == '0' || pointer[i + 1] == '1')) {
        // Escapes are undone in a single pass, so "~01" becomes "~1" and is not unescaped again to
        // "/".
        token.push_back(pointer[i + 1] == '0' ? '~' : '/');
        ++i;
      } else {
        return nullptr;
      }
    }
    if (node->is_object()) {
      auto it = node->find(token);
      if (it == node->end()) return nullptr;
      node = &*it;
    } else if (node->is_array()) {
      // An index has one spelling: "0" and "10" pass, "01" does not.
      if (token.empty() || (token.size() > 1 && token.front() == '0')) return nullptr;
      size_t index = 0;
      auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), index);
      // from_chars stops at the first character that is not a digit, so the end check refuses
      // "1x"; an index too large for size_t comes back in ec.
      if (ec != std::errc() || ptr != token.data() + token.size()) return nullptr;
      if (index >= node->size()) return nullptr;
      node = &(*node)[index];
    } else {
      return nullptr;
    }
    if (end == pointer.size()) return node;
    pos = end + 1;
  }
}

std::optional<std::string> string_at(const support::Json& root, std::string_view pointer) {
  const support::Json* node = json_at(root, pointer);
  if (node == nullptr || !node->is_string()) return std::nullopt;
  return node->get<std::string>();
}

std::optional<int64_t> int64_of(const support::Json* value) {
  if (value == nullptr) return std::nullopt;
  // Tested first because is_number_integer also holds for unsigned values, and reading
  // 9223372036854775808 as signed would wrap to a negative number.
  if (value->is_number_unsigned()) {
    auto u = value->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (value->is_number_integer()) return value->get<int64_t>();
  return std::nullopt;
}

}  // namespace github
