/*
 * Measures the fault injector statistically: many frames or bytes pass through it at a set rate,
 * and the fraction hit must fall in a band around that rate. The seeds are fixed, so a run repeats
 * exactly, and the last test checks that repeatability itself.
 */
#include "sim/fault_injector.h"

#include <gtest/gtest.h>

#include <bit>
#include <vector>

namespace tavrin::sim {
namespace {

constexpr size_t kFrames = 200'000;
constexpr size_t kChunk = 129;  // one ArmStatus frame
constexpr size_t kChunks = 20'000;

struct RateCase {
  const char* where;
  double rate;
  double low;  // accepted fraction, generous for a fixed sample
  double high;
};

// The bands for 0 and 1 have no width, so a single wrong decision fails. At 0.01, the 200,000
// frames should lose about 2,000, and 1,600 to 2,400 pass.
const RateCase kRates[] = {
    {"never", 0.0, 0.0, 0.0},
    {"always", 1.0, 1.0, 1.0},
    {"one in a hundred", 0.01, 0.008, 0.012},
    {"one in twenty", 0.05, 0.045, 0.055},
};

TEST(SimFaultInjector, DropsFramesAtItsRate) {
  for (const auto& c : kRates) {
    SCOPED_TRACE(c.where);
    FaultInjector faults(c.rate, 0.0, 11);
    size_t dropped = 0;
    for (size_t i = 0; i < kFrames; ++i) dropped += faults.dropFrame() ? 1 : 0;
    const double fraction = static_cast<double>(dropped) / kFrames;
    EXPECT_GE(fraction, c.low);
    EXPECT_LE(fraction, c.high);
  }
}

TEST(SimFaultInjector, FlipsOneBitInBytesAtItsRate) {
  for (const auto& c : kRates) {
    SCOPED_TRACE(c.where);
    FaultInjector faults(0.0, c.rate, 12);
    size_t reported = 0;
    size_t changed = 0;
    for (size_t n = 0; n < kChunks; ++n) {
      // The cast keeps the low byte of n, so chunk 256 is filled with 0 again and the chunks cover
      // every byte value.
      std::vector<uint8_t> bytes(kChunk, static_cast<uint8_t>(n));
      const std::vector<uint8_t> original = bytes;
      reported += faults.corrupt(bytes.data(), bytes.size());
      for (size_t i = 0; i < kChunk; ++i) {
        // XOR leaves a 1 for each flipped bit. With at most one per byte, the sum of bits is also
        // the number of changed bytes, which the injector's own count must match.
        const int bits = std::popcount(static_cast<unsigned>(bytes[i] ^ original[i]));
        ASSERT_LE(bits, 1) << "byte " << i;
        changed += static_cast<size_t>(bits);
      }
    }
    EXPECT_EQ(reported, changed);
    const double fraction = static_cast<double>(changed) / (kChunk * kChunks);
    EXPECT_GE(fraction, c.low);
    EXPECT_LE(fraction, c.high);
  }
}

TEST(SimFaultInjector, TheSameSeedRepeatsTheSameFaults) {
  FaultInjector first(0.1, 0.1, 99);
  FaultInjector second(0.1, 0.1, 99);
  FaultInjector other(0.1, 0.1, 100);
  std::vector<uint8_t> a(4096, 0), b(4096, 0), c(4096, 0);
  first.corrupt(a.data(), a.size());
  second.corrupt(b.data(), b.size());
  other.corrupt(c.data(), c.size());
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  // Both have made the same calls so far, so their drop decisions must agree one by one.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(first.dropFrame(), second.dropFrame());
}

}  // namespace
}  // namespace tavrin::sim
