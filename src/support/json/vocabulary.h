// The texts of an enumeration, declared once and used by every direction: the writers write
// `text(value)`, the strict reader takes exactly these texts (case-sensitive) and refuses any
// other with its "unknown variant" sentence, and code that keeps the texts elsewhere (a database
// column, a command argument) matches them with `find`.
//
// An enumeration declares its table beside itself, in its own namespace, so that the codecs of
// support/json/record.h find it by argument-dependent lookup:
//   enum class ToolStatus { Pending, Running, Completed, Failed };
//   constexpr auto json_vocabulary(ToolStatus) {
//     return support::vocabulary<ToolStatus>("pending", "running", "completed", "failed");
//   }
// The texts are listed in the enumerators' order, the first for the enumerator of value 0.
//
// Pure values; any thread.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>

namespace support {

template <class E, std::size_t N>
struct Vocabulary {
  std::array<std::string_view, N> names;

  constexpr std::string_view text(E value) const { return names[static_cast<std::size_t>(value)]; }
  constexpr std::optional<E> find(std::string_view text) const {
    for (std::size_t i = 0; i < N; ++i) {
      if (names[i] == text) return static_cast<E>(i);
    }
    return std::nullopt;
  }
};

template <class E, class... Texts>
constexpr Vocabulary<E, sizeof...(Texts)> vocabulary(Texts... texts) {
  static_assert(std::is_enum_v<E>);
  return {{std::string_view(texts)...}};
}

// An enumeration with a json_vocabulary beside it.
template <class E>
concept NamedEnum = std::is_enum_v<E> && requires(E value) {
  { json_vocabulary(value).text(value) } -> std::same_as<std::string_view>;
};

// Brought into a record's namespace with `using support::to_text;`, these serve every named
// enumeration there.
template <NamedEnum E>
constexpr std::string_view to_text(E value) {
  return json_vocabulary(value).text(value);
}

template <NamedEnum E>
constexpr std::optional<E> from_text(std::string_view text) {
  return json_vocabulary(E{}).find(text);
}

}  // namespace support
