// CPU time of the calling thread. Tests that bound the cost of a piece of
// work measure it with this rather than the wall clock, which a busy machine
// stretches at will.
#pragma once

#include <time.h>

#include <chrono>

namespace kelvara::testing {

inline std::chrono::nanoseconds thread_cpu_time() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace kelvara::testing
