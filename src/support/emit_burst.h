// A run of events that one thread emits together: the pieces of a streamed answer that arrived
// at once. A sink that can pass many events on in one go (the bridge writes them to the page's
// socket in one call) holds them until the thread's outermost burst ends; the events stay in
// their order, and a thread outside any burst emits each at once.
#pragma once

#include <functional>

namespace support {

class EmitBurst {
 public:
  EmitBurst();
  ~EmitBurst();
  EmitBurst(const EmitBurst&) = delete;
  EmitBurst& operator=(const EmitBurst&) = delete;

  // Within a burst of this thread: `at_end` runs when its outermost burst ends, and the answer
  // is true. Outside one: nothing is kept, and the answer is false.
  static bool defer(std::function<void()> at_end);
};

}  // namespace support
