// Waiting for something another thread or process brings about.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "testkit/time_scale.h"

namespace testkit {

// Polls `done` every `every` until it holds or `limit` (an idle machine's, scaled here) passed;
// the final answer of `done`.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(10),
                       std::chrono::milliseconds every = std::chrono::milliseconds(20)) {
  const auto until = std::chrono::steady_clock::now() + scaled(limit);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(every);
  }
  return done();
}

}  // namespace testkit
