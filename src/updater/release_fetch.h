// Downloads for the updater: one HTTPS GET, bounded in size and time.
//
// Only https is spoken, redirects included (at most 5, each to https), with
// the peer's certificate and host name checked against the system's
// authorities or the given bundle; there is no fallback to http. A body that
// would pass the size cap is refused as soon as that is known, and a
// transfer that ends before its announced length is an error, not a body.
//
// Blocking; call from a blocking thread. Each call is one request of the core's HTTP client
// (support/http_client.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "support/result.h"

namespace updater {

struct FetchOptions {
  std::string url;
  // What is fetched, as errors name it: "the release manifest", "the update".
  std::string what;
  std::size_t max_bytes = 0;
  std::chrono::milliseconds time_limit{0};
  // Certificate authorities to trust instead of the system's.
  std::optional<std::filesystem::path> ca_file;
};

// The whole body of a 200 answer.
support::Result<std::string> fetch_https(const FetchOptions& options);

// "256 MiB", "64 KiB", "1000 bytes": sizes as the error texts give them.
std::string size_text(std::size_t bytes);
// "600 seconds", "1 second", "300 ms": time limits as the error texts give them.
std::string duration_text(std::chrono::milliseconds limit);

}  // namespace updater
