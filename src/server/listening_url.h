// Reading an OpenCode server's own announcement of where it listens.
//
// Pure functions; callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace server {

// The first "http://" URL in one line of server output, up to the next white space, with every
// trailing "." and "," removed. The scheme match is exact, so an https URL is not taken.
std::optional<std::string> parse_listening_url(std::string_view line);

// The decimal number after the last ":" of `url` (an optional leading "+" allowed); 0 when that
// text is empty, holds any other character or exceeds 65535.
uint16_t port_of_url(std::string_view url);

}  // namespace server
