// accounts.json as found on disk, and written back.
#include "fuzz_input.h"
#include "github/account.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (auto read = github::account::parse_accounts_file(fuzz::text_of(data, size)))
    (void)github::account::parse_accounts_file(github::account::accounts_to_file_text(*read));
  return 0;
}
