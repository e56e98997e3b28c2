// The body of a GitHub API answer, read by the large-JSON reader, which must give nlohmann's own
// value (key order and repeated keys included) for every text it reads, and refuse as not JSON
// only what nlohmann refuses too.
#include <cstdlib>

#include "fuzz_input.h"
#include "github/client.h"
#include "support/json/nesting.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  auto answer = github::client::parse_answer(text);
  if (answer) fuzz::consume(*answer);
  if (!answer && answer.error() == support::LargeJsonRefusal::TooCostly) return 0;
  // nlohmann's reading ends at a NUL byte as at the end of the text; the nesting limit holds for
  // what it reads.
  const support::Json reference = support::nesting_within(text.substr(0, text.find('\0')))
                                      ? support::Json::parse(text, nullptr, false)
                                      : support::Json(support::Json::value_t::discarded);
  if (answer.has_value() == reference.is_discarded()) std::abort();
  if (answer && *answer != reference) std::abort();
  return 0;
}
