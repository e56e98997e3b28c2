// The system's text for an errno, as every error of the process service words it.
#pragma once

#include <string>

namespace support::detail {

// "No such file or directory (os error 2)": the number tells apart texts a locale may blur.
std::string os_error_text(int error);

}  // namespace support::detail
