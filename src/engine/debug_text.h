// Texts for log lines in the debug notation the log's readers know: a text as a double-quoted
// literal with '"', '\\' and control characters escaped, and optional values as None / Some(...).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace engine {

std::string debug_quote(std::string_view text);
std::string debug_option(const std::optional<std::string>& text);  // None or Some("...")

}  // namespace engine
