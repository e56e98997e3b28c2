// Error values of the whole core: a failure is the sentence the user reads.
#pragma once

#include <expected>
#include <string>

namespace support {

template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace support
