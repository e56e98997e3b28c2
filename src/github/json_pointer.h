// Lookups into GitHub's answers by JSON pointer (RFC 6901), and the integer reading they need,
// for the GitHub parsers. Pure; callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/json/json.h"

namespace github {

// RFC 6901 lookup without exceptions; none when the pointer is malformed or finds nothing.
const support::Json* json_at(const support::Json& root, std::string_view pointer);

std::optional<std::string> string_at(const support::Json& root, std::string_view pointer);

// A JSON integer within the signed 64-bit range (fractions and larger values do not count).
std::optional<int64_t> int64_of(const support::Json* value);

}  // namespace github
