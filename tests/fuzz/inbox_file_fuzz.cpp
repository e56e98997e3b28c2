// inbox.json as a start reads it from disk, and written back: what is written reads back whole.
#include "fuzz_input.h"
#include "github/model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> left_out;
  if (auto read = github::model::parse_inbox_file(fuzz::text_of(data, size), left_out)) {
    std::vector<std::string> lost;
    auto back = github::model::parse_inbox_file(github::model::inbox_to_file_text(*read), lost);
    if (!back || !lost.empty()) __builtin_trap();
  }
  return 0;
}
