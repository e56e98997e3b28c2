// The core's one blocking HTTP client, on libcurl: TLS with the peer's certificate and host name
// checked (against the system's authorities or a given bundle), and as each caller asks, a
// time-out, the schemes it may speak (redirects included), redirects followed and a cap on the
// body. The OpenCode servers, the GitHub API, the telemetry endpoint and the updater's downloads
// all go through it.
//
// `http_exchange` and `http_request` may be called from any thread; each call uses its own curl
// handle. Any HTTP status, 4xx and 5xx included, is a response; a failure to get one whole is an
// `HttpFailure` whose kind says what happened and whose text is curl's own message (e.g. "Timeout
// was reached"), for callers to build their own sentence on.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/result.h"

namespace support {

enum class HttpSchemes { HttpOrHttps, HttpsOnly };

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::chrono::milliseconds> timeout;
  // What is spoken, for the URL and for every redirect; a file:// or other URL is never fetched.
  HttpSchemes schemes = HttpSchemes::HttpOrHttps;
  // Redirects followed, at most this many; with 0 a redirect is itself the response.
  long max_redirects = 0;
  // A body that would pass this many bytes is refused as soon as that is known: at once when
  // its announced length passes it, else as soon as what arrived does. The body then never
  // takes more memory than the cap (see on_body).
  std::optional<std::size_t> max_body;
  // Certificate authorities to trust instead of the system's.
  std::optional<std::filesystem::path> ca_file;
};

struct HttpResponse {
  long status = 0;
  std::string body;
  // Header names as the server sent them, in order (of the final response only).
  std::vector<std::pair<std::string, std::string>> headers;

  // First header whose name matches case-insensitively.
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpFailure {
  enum class Kind {
    NotStarted,  // the request could not be set up (no memory for the handle or the headers)
    TimedOut,    // the time-out passed
    TooLarge,    // the body would pass max_body
    CutShort,    // the connection ended before the body the server announced
    Failed,      // anything else: no connection, TLS refused, too many redirects, headers
                 // past curl's own limit, ...
  };
  Kind kind = Kind::Failed;
  std::string text;
  std::size_t received = 0;               // body bytes that arrived
  std::optional<std::int64_t> announced;  // CutShort: the body's length as the server announced it
};

[[nodiscard]] std::expected<HttpResponse, HttpFailure> http_exchange(const HttpRequest& request);

// http_exchange with the failure as its text.
[[nodiscard]] Result<HttpResponse> http_request(const HttpRequest& request);

// The scheme of `url` as the client parses it ("https"); a URL it cannot parse fails with the
// parser's text (kind Failed).
[[nodiscard]] std::expected<std::string, HttpFailure> url_scheme(const std::string& url);

}  // namespace support
