// The system's text for a file-system error, as gk_project's error sentences quote it.
#pragma once

#include <string>
#include <system_error>

namespace project::detail {

// E.g. "No such file or directory (os error 2)".
std::string os_error_text(const std::error_code& ec);

}  // namespace project::detail
