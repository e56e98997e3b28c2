// A small blocking HTTP client on libcurl (TLS, redirects not followed, optional time-out).
//
// `http_request` may be called from any thread; each call uses its own curl handle. A failure to
// reach the peer is an error whose text carries curl's own message (e.g. "Timeout was reached");
// any HTTP status, 4xx and 5xx included, is a response.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/result.h"

namespace support {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::chrono::milliseconds> timeout;
};

struct HttpResponse {
  long status = 0;
  std::string body;
  // Header names as the server sent them, in order (of the final response only).
  std::vector<std::pair<std::string, std::string>> headers;

  // First header whose name matches case-insensitively.
  std::optional<std::string> header(std::string_view name) const;
};

[[nodiscard]] Result<HttpResponse> http_request(const HttpRequest& request);

}  // namespace support
