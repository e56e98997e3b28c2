// accounts.json as a start reads it from disk, and written back: what is written reads back whole.
#include "fuzz_input.h"
#include "github/account.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> left_out;
  if (auto read = github::account::parse_accounts_file(fuzz::text_of(data, size), left_out)) {
    std::vector<std::string> lost;
    auto back =
        github::account::parse_accounts_file(github::account::accounts_to_file_text(*read), lost);
    if (!back || !lost.empty()) __builtin_trap();
  }
  return 0;
}
