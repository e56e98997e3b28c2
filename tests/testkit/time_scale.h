// The one stretch of every time limit the tests set: a limit is what an idle machine needs, and a
// busy one gets it in proportion to its load, as the browser suites' limits are (web/e2e).
#pragma once

#include <sched.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace testkit {

// GROVEKEEP_TIME_SCALE when set, else 1 up to one runnable task per core this process may run on
// (a run under `taskset` has only those), then the load per such core, at most 4.
inline double time_scale() {
  if (const char* set = std::getenv("GROVEKEEP_TIME_SCALE"); set != nullptr && std::atof(set) > 0)
    return std::atof(set);
  double load = 0;
  if (::getloadavg(&load, 1) != 1) return 1;
  cpu_set_t cores;
  CPU_ZERO(&cores);
  const int count = ::sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 1;
  return std::clamp(load / std::max(1, count), 1.0, 4.0);
}

// A limit set on an idle machine, stretched to this one.
template <class Rep, class Period>
std::chrono::milliseconds scaled(std::chrono::duration<Rep, Period> limit) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit);
  return std::chrono::milliseconds(static_cast<long long>(static_cast<double>(ms.count()) * time_scale()));
}

}  // namespace testkit
