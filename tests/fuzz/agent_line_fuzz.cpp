// A line of the agent's output, read as the connection reads it, then as the engine reads a
// notification or a permission request.
#include "engine/acp_connection.h"
#include "engine/acp_schema.h"
#include "support/json/line_parser.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static support::LineParser parser;
  support::Json message = parser.parse(fuzz::text_of(data, size));
  if (message.is_discarded()) return 0;
  fuzz::consume(message);
  if (message.is_object()) {
    if (auto params = message.find("params"); params != message.end()) {
      (void)engine::acp::parse_session_notification(*params);
      (void)engine::acp::parse_request_permission(*params);
    }
  }
  return 0;
}
