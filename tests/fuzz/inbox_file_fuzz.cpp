// inbox.json as found on disk, and written back.
#include "fuzz_input.h"
#include "github/model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (auto read = github::model::parse_inbox_file(fuzz::text_of(data, size)))
    (void)github::model::parse_inbox_file(github::model::inbox_to_file_text(*read));
  return 0;
}
