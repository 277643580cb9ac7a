#include "os/deadline_timer.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tavrin::usb {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(DeadlineTimerTest, NeverReturnsBeforeItsDeadline) {
  DeadlineTimer timer;
  for (const std::chrono::microseconds wait : {0us, 300us, 2000us}) {
    const auto deadline = Clock::now() + wait;
    timer.sleepUntil(deadline);
    EXPECT_GE(Clock::now(), deadline);
  }
}

// A 1 kHz loop on a timer rounded up to the 15.6 ms scheduler tick runs at 64 Hz: 200 cycles
// would take over 3 s instead of 0.2 s. The bound leaves a busy machine five times the ideal.
TEST(DeadlineTimerTest, OneMillisecondDeadlinesAreNotRoundedToTheSchedulerTick) {
  DeadlineTimer timer;
  const auto start = Clock::now();
  auto deadline = start;
  for (int i = 0; i < 200; ++i) {
    deadline += 1ms;
    timer.sleepUntil(deadline);
  }
  EXPECT_LT(Clock::now() - start, 1s);
}

}  // namespace
}  // namespace tavrin::usb
