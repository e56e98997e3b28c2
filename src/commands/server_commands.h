// Helpers of the OpenCode server and tool commands.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace commands {

// Percent-encodes one URL path segment: ASCII letters, digits and "-._~"
// stay, every other byte becomes %XX (upper-case hex).
std::string encode_path_segment(std::string_view text);

// The pause before the second MCP status request when the first was empty.
inline constexpr std::chrono::milliseconds kMcpRetryDelay{1200};

}  // namespace commands
