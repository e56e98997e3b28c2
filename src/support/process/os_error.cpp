/*
 * Words an errno for error texts; the GNU strerror_r may leave buffer unused, so its returned
 * pointer counts.
 */
#include "support/process/os_error.h"

#include <cstring>

namespace support::detail {

std::string os_error_text(int error) {
  char buffer[256];
  const char* text = strerror_r(error, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(error) + ")";
}

}  // namespace support::detail
