#pragma once

#include <time.h>

#include <cstdint>

namespace tavrin::usb::bench {

// CLOCK_MONOTONIC in ns: the clock Python's time.monotonic_ns() and steady_clock read on
// Linux, so times taken here and in a client process compare directly.
inline int64_t monotonicNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace tavrin::usb::bench
