// What every fuzz target shares: the input as text, and the recursive consumers a value read
// from outside meets in the core (the writers, the reader's tree), so that a value nested too
// deep for them is found here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/json/json.h"
#include "support/json/reader.h"

namespace fuzz {

inline std::string_view text_of(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

inline void consume(const support::Json& value) {
  (void)support::to_compact(value);
  (void)support::to_pretty(value);
  support::JsonTree tree(value);
  (void)tree.root().read_any();
  support::Json copy = value;
  (void)copy;
}

}  // namespace fuzz
