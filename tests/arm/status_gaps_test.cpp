/*
 * Feeds runs of 32-bit seq values to a StatusGaps and checks the total it reports as missed,
 * wrap-around, repeats and backward steps included.
 */
#include "arm/status_gaps.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tavrin::usb {
namespace {

struct GapCase {
  const char* name;
  std::vector<uint32_t> seqs;
  uint64_t missed;
};

TEST(StatusGapsTest, CountsTheSeqValuesSkippedBetweenConsecutiveMessages) {
  // A step is the difference modulo 2^32, and one less than it counts as missed: 0xFFFFFFFE to 1
  // is a step of 3, so 2. Steps of 0x80000000 or more count nothing but still move the reference.
  const GapCase kCases[] = {
      {"consecutive", {7, 8, 9, 10}, 0},
      {"one missing", {7, 9}, 1},
      {"three missing, then two", {7, 11, 14}, 5},
      {"first message counts nothing", {1000}, 0},
      {"across the wrap, none missing", {0xFFFFFFFE, 0xFFFFFFFF, 0, 1}, 0},
      {"across the wrap, two missing", {0xFFFFFFFE, 1}, 2},
      {"repeat", {7, 7, 8}, 0},
      {"controller restarted its count", {5000, 0, 1, 3}, 1},
      {"step back, then on from there", {100, 90, 92}, 1},
      {"largest step counted", {0, 0x7FFFFFFF}, 0x7FFFFFFE},
      {"half the range is a step back", {0, 0x80000000}, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    StatusGaps gaps;
    uint64_t missed = 0;
    for (const uint32_t seq : c.seqs) missed += gaps.missedBefore(seq);
    EXPECT_EQ(missed, c.missed);
  }
}

TEST(StatusGapsTest, RestartForgetsTheLastSeq) {
  StatusGaps gaps;
  EXPECT_EQ(gaps.missedBefore(10), 0u);
  // Without this, 10 to 500 would count 489.
  gaps.restart();
  EXPECT_EQ(gaps.missedBefore(500), 0u);
  EXPECT_EQ(gaps.missedBefore(502), 1u);
}

}  // namespace
}  // namespace tavrin::usb
