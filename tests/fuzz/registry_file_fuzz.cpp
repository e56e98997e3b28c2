// registry.json as found on disk, and written back.
#include "fuzz_input.h"
#include "project/registry_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (auto read = project::decode_registry(fuzz::text_of(data, size)))
    (void)project::decode_registry(project::encode_registry(*read));
  return 0;
}
