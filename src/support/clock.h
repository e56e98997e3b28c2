// Wall-clock time. Services that need a controllable clock take a std::function<int64_t()>
// defaulting to now_ms.
#pragma once

#include <chrono>
#include <cstdint>

namespace support {

inline int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace support
