// How an HTTP status is written in error texts and log lines: "404 Not Found".
#pragma once

#include <string>

namespace engine::opencode_http {

// The three-digit code, a space and the registry's reason phrase, or "<unknown status code>"
// for a code that has none.
std::string status_text(long code);

}  // namespace engine::opencode_http
