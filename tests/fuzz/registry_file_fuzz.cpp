// registry.json as a start reads it from disk, and written back: what is written reads back whole.
#include "fuzz_input.h"
#include "project/registry_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (auto read = project::decode_registry_file(fuzz::text_of(data, size))) {
    auto back = project::decode_registry_file(project::encode_registry(read->data));
    if (!back || !back->left_out.empty()) __builtin_trap();
  }
  return 0;
}
