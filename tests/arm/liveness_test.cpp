/*
 * Checks the freshness window of an arm status: fresh below one second of age, stale from exactly
 * one second.
 */
#include "arm/liveness.h"

#include <gtest/gtest.h>

namespace tavrin::usb {
namespace {

using namespace std::chrono;

TEST(LivenessTest, StatusCountsForLessThanOneSecond) {
  const steady_clock::time_point last{seconds(50)};
  EXPECT_TRUE(statusIsFresh(last, last));
  EXPECT_TRUE(statusIsFresh(last, last + milliseconds(999)));
  EXPECT_TRUE(statusIsFresh(last, last + nanoseconds(999'999'999)));
  EXPECT_FALSE(statusIsFresh(last, last + milliseconds(1000)));
  // The default time point lies 50 s before `last`, far outside the window.
  EXPECT_FALSE(statusIsFresh(steady_clock::time_point{}, last));  // never received
}

}  // namespace
}  // namespace tavrin::usb
