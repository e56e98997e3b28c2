// A text frame from the page.
#include "bridge/bridge_frame.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bridge::BridgeFrame frame = bridge::read_frame(std::string(fuzz::text_of(data, size)));
  // Message and id are separate optionals, so each is tested before it is dereferenced; a frame
  // may lack either.
  if (frame.message) fuzz::consume(*frame.message);
  if (frame.id) fuzz::consume(*frame.id);
  return 0;
}
