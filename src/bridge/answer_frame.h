// The core's frames to the page as text: the answer to a message, and the UTF-8 every text frame
// must be. Pure; any thread.
#pragma once

#include <string>

#include "support/json/json.h"
#include "support/result.h"

namespace bridge {

// {"id":N,"ok":value} or {"id":N,"err":"text"}. A text frame must be UTF-8, and a browser drops
// the whole connection on one that is not: a result carrying stray bytes (a file's content, a
// tool's output) gets replacement characters (support::valid_utf8).
std::string answer_frame(const support::Json& id, const support::Result<support::Json>& result);

}  // namespace bridge
