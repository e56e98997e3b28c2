// A text frame from the page.
#include "fuzz_input.h"
#include "shell/bridge_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  shell::BridgeFrame frame = shell::read_frame(std::string(fuzz::text_of(data, size)));
  if (frame.message) fuzz::consume(*frame.message);
  if (frame.id) fuzz::consume(*frame.id);
  return 0;
}
