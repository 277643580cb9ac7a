#pragma once

#include <chrono>

namespace tavrin::usb {

// Time-outs come from users, and "as long as possible" is a natural thing to ask for; the
// clock's nanosecond count overflows far below what a millisecond duration can say. Every
// conversion of a time-out and every deadline made from one goes through these, which
// saturate at what the clock can hold instead of wrapping.

using SteadyClock = std::chrono::steady_clock;

// `timeout` in the clock's own unit, clamped to the range it can hold.
template <typename Rep, typename Period>
constexpr SteadyClock::duration clockDuration(std::chrono::duration<Rep, Period> timeout) {
  using Source = std::chrono::duration<Rep, Period>;
  using Target = SteadyClock::duration;
  // Compared in the source's unit: converting the other way is what overflows.
  if (timeout.count() > std::chrono::duration_cast<Source>(Target::max()).count()) {
    return Target::max();
  }
  if (timeout.count() < std::chrono::duration_cast<Source>(Target::min()).count()) {
    return Target::min();
  }
  return std::chrono::duration_cast<Target>(timeout);
}

// The end of a wait of `timeout` from `now`: the clock's last instant when that lies beyond
// it, and `now` itself for a time-out that is not positive (already over).
constexpr SteadyClock::time_point deadlineAfter(SteadyClock::time_point now,
                                                SteadyClock::duration timeout) {
  if (timeout <= SteadyClock::duration::zero()) return now;
  // Compared on the side that cannot overflow: the time-out is positive here.
  if (now.time_since_epoch() >= SteadyClock::duration::max() - timeout) {
    return SteadyClock::time_point::max();
  }
  return now + timeout;
}

}  // namespace tavrin::usb
