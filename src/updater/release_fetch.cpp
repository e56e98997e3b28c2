/*
 * Turns one bounded HTTPS exchange into either the body of a 200 answer or a sentence fit to show.
 * fetch_https hands the caller's limits to the HTTP client, words a failed exchange by its kind,
 * treats other statuses as errors too, and only then gives out the body. The size and duration
 * helpers word the limits inside those sentences.
 */
#include "updater/release_fetch.h"

#include <fmt/format.h>

#include "support/http_client.h"

namespace updater {
namespace {

// ASCII only, whatever the locale: 32 is the distance from 'a' to 'A'. Empty text and other first
// characters pass unchanged.
std::string capitalized(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 32);
  return text;
}

}  // namespace

// A larger unit is used only when it divides evenly, so no limit is rounded: 1536 stays "1536
// bytes", as 1536 % 1024 is 512.
std::string size_text(std::size_t bytes) {
  constexpr std::size_t kKiB = 1024;
  constexpr std::size_t kMiB = 1024 * kKiB;
  if (bytes >= kMiB && bytes % kMiB == 0) return fmt::format("{} MiB", bytes / kMiB);
  if (bytes >= kKiB && bytes % kKiB == 0) return fmt::format("{} KiB", bytes / kKiB);
  return fmt::format("{} bytes", bytes);
}

// Zero gives "0 seconds", and 1500 stays "1500 ms".
std::string duration_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) {
    const auto seconds = limit.count() / 1000;
    return fmt::format("{} second{}", seconds, seconds == 1 ? "" : "s");
  }
  return fmt::format("{} ms", limit.count());
}

support::Result<std::string> fetch_https(const FetchOptions& options) {
  auto response = support::http_exchange({
      .url = options.url,
      .timeout = options.time_limit,
      .schemes = support::HttpSchemes::HttpsOnly,
      .max_redirects = 5,
      .max_body = options.max_bytes,
      .ca_file = options.ca_file,
  });
  // For sentences that open with the name; the others use options.what as given.
  const std::string what = capitalized(options.what);
  if (!response) {
    const support::HttpFailure& failure = response.error();
    switch (failure.kind) {
      case support::HttpFailure::Kind::NotStarted:
        return support::fail("The HTTP client could not be started");
      case support::HttpFailure::Kind::TooLarge:
        return support::fail(
            fmt::format("{} is larger than the limit of {}", what, size_text(options.max_bytes)));
      case support::HttpFailure::Kind::TimedOut:
        return support::fail(fmt::format("The download of {} took longer than the limit of {}",
                                         options.what, duration_text(options.time_limit)));
      case support::HttpFailure::Kind::CutShort:
        if (failure.announced)
          return support::fail(fmt::format("The download of {} was cut short after {} of {} bytes",
                                           options.what, failure.received, *failure.announced));
        return support::fail(fmt::format("The download of {} was cut short after {} bytes",
                                         options.what, failure.received));
      case support::HttpFailure::Kind::Failed:
        // Leaves the switch for the general sentence below, which carries the client's own text.
        break;
    }
    return support::fail(fmt::format("{} could not be downloaded: {}", what, failure.text));
  }
  if (response->status != 200)
    return support::fail(fmt::format("{} could not be downloaded: the server answered HTTP {}",
                                     what, response->status));
  return std::move(response->body);
}

}  // namespace updater
