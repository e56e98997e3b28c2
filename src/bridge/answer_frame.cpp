#include "bridge/answer_frame.h"

#include "support/unicode.h"

namespace bridge {

std::string answer_frame(const support::Json& id, const support::Result<support::Json>& result) {
  // Written piece by piece: an answer can be a large tree (the sidebar, a chat page), and a frame
  // object holding it would copy it whole first.
  std::string frame = "{\"id\":";
  support::append_compact(frame, id);
  if (result) {
    frame += ",\"ok\":";
    support::append_compact(frame, *result);
  } else {
    frame += ",\"err\":";
    support::append_string(frame, result.error().text);
  }
  frame += '}';
  return support::valid_utf8(std::move(frame));
}

}  // namespace bridge
