// When the agent's reader waits for its next input awake instead of asleep.
//
// A sleeping reader is woken by the agent's write, and on a virtual machine whose idle processors
// halt, that wake-up can take from tens of microseconds to milliseconds: the host must run the
// halted processor again first. While the agent writes faster than that (a fast model streaming),
// the reader polls the pipe until the next input is due instead. It stays awake only while inputs
// come less than `kWindow` apart, and for at most `kWindow` after the last one, so a stream at a
// person's pace, or a pause, costs no processor time. On a machine with one processor the poll
// would only keep the agent from running, so there it always sleeps.
#pragma once

#include <chrono>
#include <optional>

namespace engine {

struct StreamPace {
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::microseconds kWindow{500};

  bool can_spin = true;
  std::optional<Clock::time_point> last_input;
  bool fast = false;  // the last two inputs came less than kWindow apart

  // Input arrived at `now`.
  void arrived(Clock::time_point now) {
    fast = last_input && now - *last_input < kWindow;
    last_input = now;
  }

  // Until when to wait for the next input awake; nothing to sleep at once.
  std::optional<Clock::time_point> awake_until() const {
    if (!can_spin || !fast) return std::nullopt;
    return *last_input + kWindow;
  }
};

}  // namespace engine
