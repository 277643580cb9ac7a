/*
 * Runs tables of time-outs through clockDuration and deadlineAfter and compares each result with
 * an exact value or with the clock's limit. The conversion table varies the milliseconds, while
 * the deadline table keeps one fixed start and varies the time-out, so no row depends on the real
 * time.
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

// Starting after the epoch is what makes the overflow row count: 1000 s plus
// Clock::duration::max() lies past the last time point, whereas the same sum from the epoch would
// just fit.
const Clock::time_point kNow = Clock::time_point{} + 1000s;

TEST(SaturatingTimeTest, ConvertsExactlyWhereTheClockCanHoldIt) {
  struct Case {
    const char* name;
    milliseconds in;
    Clock::duration out;
  };
  // Saturation keeps the sign: too large a positive count becomes max(), too large a negative one
  // min().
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
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clockDuration(c.in), c.out);
  }
}

TEST(SaturatingTimeTest, DeadlinesStopAtTheClocksLastInstant) {
  struct Case {
    const char* name;
    Clock::duration timeout;
    Clock::time_point deadline;
  };
  const Case kCases[] = {
      {"ordinary", 500ms, kNow + 500ms},
      {"zero is over now", 0ns, kNow},
      {"negative is over now", -5ms, kNow},
      {"up to the last instant", Clock::time_point::max() - kNow, Clock::time_point::max()},
      {"beyond it", Clock::duration::max(), Clock::time_point::max()},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(deadlineAfter(kNow, c.timeout), c.deadline);
  }
}

}  // namespace
}  // namespace tavrin::usb
