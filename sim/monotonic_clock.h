#pragma once

#include <time.h>

#include <chrono>

namespace tavrin::sim {

// CLOCK_MONOTONIC, the clock of every deadline here and of ArmStatus.timestamp_us, so a host
// on the same machine can compare status time stamps with its own monotonic clock.
inline std::chrono::nanoseconds monotonicNow() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace tavrin::sim
