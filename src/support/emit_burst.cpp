#include "support/emit_burst.h"

#include <vector>

namespace support {

namespace {

struct ThreadBurst {
  int depth = 0;
  std::vector<std::function<void()>> at_end;
};

thread_local ThreadBurst t_burst;

}  // namespace

EmitBurst::EmitBurst() { ++t_burst.depth; }

EmitBurst::~EmitBurst() {
  if (--t_burst.depth > 0) return;
  // What runs at the end may open a burst of its own; it is run as a new one.
  std::vector<std::function<void()>> at_end;
  at_end.swap(t_burst.at_end);
  for (auto& run : at_end) run();
}

bool EmitBurst::defer(std::function<void()> at_end) {
  if (t_burst.depth == 0) return false;
  t_burst.at_end.push_back(std::move(at_end));
  return true;
}

}  // namespace support
