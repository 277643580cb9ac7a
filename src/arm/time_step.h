#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace tavrin::usb {

// Microseconds since the previous command of a stream, as the controller expects them:
// 1000 on the first call or after a pause of more than 200 ms, else clamped to 1000..50000.
// Stores `now` as the new previous time.
inline uint32_t timeStepMicros(std::chrono::steady_clock::time_point& last,
                               std::chrono::steady_clock::time_point now) {
  using namespace std::chrono;
  uint32_t dt_us = 1000;
  const nanoseconds since = now - last;
  if (last.time_since_epoch().count() != 0 && since <= milliseconds(200)) {
    dt_us = static_cast<uint32_t>(std::clamp<int64_t>(since.count() / 1000, 1000, 50000));
  }
  last = now;
  return dt_us;
}

}  // namespace tavrin::usb
