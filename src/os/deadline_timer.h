#pragma once

#include <chrono>

namespace tavrin::usb {

// Sleeps until an absolute time on the steady clock, at the resolution a 1 kHz loop needs:
// an absolute deadline does not drift with the time spent between sleeps, and on Windows a
// high-resolution waitable timer keeps the sleep from being rounded up to the 15.6 ms tick.
// One thread at a time uses a timer.
class DeadlineTimer {
 public:
  using Clock = std::chrono::steady_clock;

  DeadlineTimer();
  ~DeadlineTimer();
  DeadlineTimer(const DeadlineTimer&) = delete;
  DeadlineTimer& operator=(const DeadlineTimer&) = delete;

  // Returns at `deadline` or soon after; at once when it has passed.
  void sleepUntil(Clock::time_point deadline);

 private:
  void* handle = nullptr;  // its user: the Windows timer; unused elsewhere
};

}  // namespace tavrin::usb
