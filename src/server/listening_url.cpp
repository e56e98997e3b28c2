/*
 * Finds the first plain-http address in a line of server output and, separately, the port at the
 * end of such an address, working on the text alone.
 */
#include "server/listening_url.h"

#include "support/unicode.h"

namespace server {

std::optional<std::string> parse_listening_url(std::string_view line) {
  constexpr std::string_view kScheme = "http://";
  const size_t start = line.find(kScheme);
  if (start == std::string_view::npos) return std::nullopt;

  // Output was decoded lossily, so every byte sequence here is valid UTF-8.
  size_t end = line.size();
  for (size_t i = start; i < line.size();) {
    const support::ScalarAt s = support::decode_at(line, i);
    if (support::is_whitespace(s.value)) {
      end = i;
      break;
    }
    i += s.length;
  }
  std::string_view url = line.substr(start, end - start);
  while (!url.empty() && (url.back() == '.' || url.back() == ',')) url.remove_suffix(1);
  return std::string(url);
}

uint16_t port_of_url(std::string_view url) {
  // A URL ending in ":4096" gives 4096; one ending in ":4096/" gives 0 because of the slash, and
  // one without a port gives 0 because the last colon is the scheme's.
  const size_t colon = url.rfind(':');
  if (colon == std::string_view::npos) return 0;
  std::string_view digits = url.substr(colon + 1);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return 0;
  uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    // Tested after every digit, so value cannot overflow however long the text is.
    if (value > 65535) return 0;
  }
  return static_cast<uint16_t>(value);
}

}  // namespace server
