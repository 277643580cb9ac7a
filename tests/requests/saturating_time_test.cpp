/*
 * clockDuration turns milliseconds into the clock's own duration, and deadlineAfter adds such a
 * duration to a time point. Both have to stop at the clock's limits, since signed overflow in
 * chrono arithmetic is undefined and a wrapped sum could make the longest wait look already over.
 * Each test runs a table of named rows against exact expected values.
 */
#include "requests/saturating_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

namespace tavrin::usb {
namespace {

using namespace std::chrono_literals;
using Clock = SteadyClock;
using std::chrono::milliseconds;

const Clock::time_point kNow = Clock::time_point{} + 1000s;

TEST(SaturatingTimeTest, ConvertsExactlyWhereTheClockCanHoldIt) {
  struct Case {
    const char* name;
    milliseconds in;
    Clock::duration out;
  };
  // INT64_MAX / 1'000'000 is 9223372036854 ms, the last whole count that fits in 64-bit
  // nanoseconds; one more needs 9223372036855000000, past the limit of 9223372036854775807. The
  // 2^62 row catches a range check made after multiplying, because 2^62 times 1,000,000 is exactly
  // 0 modulo 2^64.
  const Case kCases[] = {
      {"default", 500ms, 500ms},
      {"zero", 0ms, 0ns},
      {"negative", -5ms, -5ms},
      {"largest that fits", milliseconds{INT64_MAX / 1'000'000},
       milliseconds{INT64_MAX / 1'000'000}},
      {"one past", milliseconds{INT64_MAX / 1'000'000 + 1}, Clock::duration::max()},
      {"timedelta.max", milliseconds{999'999'999LL * 86'400'000 + 86'399'999},
       Clock::duration::max()},
      {"1e10 s", milliseconds{10'000'000'000'000LL}, Clock::duration::max()},
      {"2^62 ms", milliseconds{1LL << 62}, Clock::duration::max()},
      {"most negative", milliseconds::min(), Clock::duration::min()},
      {"largest", milliseconds::max(), Clock::duration::max()},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clockDuration(c.in), c.out);
  }
}

TEST(SaturatingTimeTest, DeadlinesStopAtTheClocksLastInstant) {
  struct Case {
    const char* name;
    Clock::time_point now;
    Clock::duration timeout;
    Clock::time_point deadline;
  };
  const Clock::time_point kLast = Clock::time_point::max();
  const Clock::time_point kEpoch{};
  // From an hour before the epoch the largest time-out still fits, so the sum must be exact and
  // not clamped. There kLast - now would itself overflow, so a limit check written that way holds
  // only for a now at or after the epoch.
  const Case kCases[] = {
      {"ordinary", kNow, 500ms, kNow + 500ms},
      {"smallest", kNow, 1ns, kNow + 1ns},
      {"zero is over now", kNow, 0ns, kNow},
      {"negative is over now", kNow, -5ms, kNow},
      {"most negative is over now", kNow, Clock::duration::min(), kNow},
      {"one short of the last instant", kNow, kLast - kNow - 1ns, kLast - 1ns},
      {"up to the last instant", kNow, kLast - kNow, kLast},
      {"one past it", kNow, kLast - kNow + 1ns, kLast},
      {"the largest time-out", kNow, Clock::duration::max(), kLast},
      {"the largest from the epoch", kEpoch, Clock::duration::max(), kLast},
      {"the largest at the last instant", kLast, Clock::duration::max(), kLast},
      {"the smallest at the last instant", kLast, 1ns, kLast},
      {"the largest from before the epoch fits", kEpoch - 1h, Clock::duration::max(), kLast - 1h},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(deadlineAfter(c.now, c.timeout), c.deadline);
  }
}

}  // namespace
}  // namespace tavrin::usb
