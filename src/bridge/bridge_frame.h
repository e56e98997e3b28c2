// Reading one text frame of the page. The page's own writer (JSON.stringify) can send what a
// strict reader refuses: a lone surrogate escape ("\ud83d", a string cut inside an emoji) reads
// as U+FFFD here instead. Anything else that cannot be read (a number such as 1e400, nesting past
// support::kMaxJsonDepth, broken syntax) leaves the message unread, and its "id" is still looked
// for, so that the page gets an answer rather than waiting for ever. A root object with an "id"
// member is always answered: when that member's value cannot be read either, with a null id, as
// JSON-RPC answers a request whose id cannot be told.
//
// Pure; any thread.
#pragma once

#include <optional>
#include <string>

#include "support/json/json.h"
#include "support/result.h"

namespace bridge {

struct BridgeFrame {
  // The top-level "id" when it could be read, even from a message that could not; null when the
  // member is there but its value cannot be read; nullopt without the member.
  std::optional<support::Json> id;
  // The whole message, or "the message cannot be read: <the reader's sentence>".
  support::Result<support::Json> message;
};

BridgeFrame read_frame(std::string text);

}  // namespace bridge
