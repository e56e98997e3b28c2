/*
 * Joins an error code's message and number into one text.
 */
#include "project/os_error.h"

namespace project::detail {

std::string os_error_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

}  // namespace project::detail
