// The body of a GitHub API answer.
#include "fuzz_input.h"
#include "github/client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto answer = github::client::parse_answer(fuzz::text_of(data, size));
  if (answer) fuzz::consume(*answer);
  return 0;
}
