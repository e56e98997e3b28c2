// The /mcp and /lsp answers of `opencode serve`.
#include "fuzz_input.h"
#include "server/opencode_http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body = fuzz::text_of(data, size);
  if (auto mcp = engine::opencode_http::parse_mcp_status(body)) (void)mcp->size();
  if (auto lsp = engine::opencode_http::parse_lsp_status(body)) (void)lsp->size();
  return 0;
}
