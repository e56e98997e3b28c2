// What a receive of a channel (channel.h) can answer besides a value.
#pragma once

#include <cstdint>

namespace support {

namespace chan {
// Nothing is waiting right now (try_recv only).
struct Empty {};
// The time limit of recv_for passed with nothing to receive.
struct Timeout {};
// No value will ever come: every sender is gone (or the channel was closed) and all is drained.
struct Closed {};
// The one-shot sender was destroyed without sending.
struct SenderDropped {};
// A broadcast receiver fell behind by more than the capacity; `missed` values were overwritten.
// The next receive continues with the oldest value still retained.
struct Lagged {
  std::uint64_t missed = 0;
};
}  // namespace chan

}  // namespace support
