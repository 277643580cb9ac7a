/*
 * Checks how the gap between two commands becomes the time step they carry: whole microseconds
 * clamped to 1000..50000, or 1000 when a new stream starts. The caller owns the time of the last
 * command, and each call updates it.
 */
#include "arm/time_step.h"

#include <gtest/gtest.h>

namespace tavrin::usb {
namespace {

using std::chrono::nanoseconds;
using std::chrono::steady_clock;

struct StepCase {
  const char* name;
  nanoseconds gap;  // since the previous command
  uint32_t dt_us;
};

// The 200 ms limit is compared before truncation: 200'000'001 ns would otherwise shrink to exactly
// 200 ms and still count as a gap.
const StepCase kSteps[] = {
    {"5 ms", nanoseconds(5'000'000), 5000},
    {"0.2 ms clamps up", nanoseconds(200'000), 1000},
    {"80 ms clamps down", nanoseconds(80'000'000), 50000},
    {"exactly 200 ms still counts", nanoseconds(200'000'000), 50000},
    {"just over 200 ms is a new stream", nanoseconds(200'000'001), 1000},
    {"300 ms is a new stream", nanoseconds(300'000'000), 1000},
    {"sub-microsecond rest truncated", nanoseconds(2'500'999), 2500},
};

TEST(TimeStepTest, FirstCallIs1000AndStoresTheTime) {
  // A default time point stands for no previous command.
  steady_clock::time_point last{};
  const steady_clock::time_point now{std::chrono::seconds(100)};
  EXPECT_EQ(timeStepMicros(last, now), 1000u);
  EXPECT_EQ(last, now);
}

TEST(TimeStepTest, GapsBecomeClampedMicroseconds) {
  for (const auto& c : kSteps) {
    SCOPED_TRACE(c.name);
    steady_clock::time_point last{std::chrono::seconds(100)};
    const auto now = last + c.gap;
    EXPECT_EQ(timeStepMicros(last, now), c.dt_us);
    EXPECT_EQ(last, now);
  }
}

}  // namespace
}  // namespace tavrin::usb
