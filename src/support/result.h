// Error values of the whole core: a failure is the sentence the user reads, with a kind beside it
// for the few failures a caller must act on.
//
// The kind is set where the failure happens and travels with the text through every layer that
// passes the error on (`fail(other.error())`, `std::unexpected(other.error())`); code branches on
// the kind, never on the words of the text, so a sentence can be reworded without changing what
// the program does. A layer that rewords an error into a sentence of its own (`fail(a + b.text)`)
// makes a new error of kind `Other`.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <ostream>
#include <string>
#include <string_view>

namespace support {

struct Error {
  enum class Kind : uint8_t {
    Other,         // only told to the person: no caller acts on it
    NoAccount,     // no signed-in GitHub account serves the repository; one may sign in later
    NotOnGithub,   // the repository has no GitHub remote: there is nothing on GitHub to follow
    TimedOut,      // a request ran out of time: what it asked for may still have happened
    NotADatabase,  // SQLite does not take the file for a database: it is no chat store at all
  };

  Kind kind = Kind::Other;
  std::string text;

  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string text) {
  return std::unexpected<Error>(Error{.text = std::move(text)});
}

inline std::unexpected<Error> fail(Error::Kind kind, std::string text) {
  return std::unexpected<Error>(Error{.kind = kind, .text = std::move(text)});
}

// Passes an error on with its kind.
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

// An error reads as its sentence, in logs and in test reports.
inline std::ostream& operator<<(std::ostream& out, const Error& error) { return out << error.text; }

}  // namespace support

template <>
struct fmt::formatter<support::Error> : fmt::formatter<std::string_view> {
  auto format(const support::Error& error, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(error.text, ctx);
  }
};
