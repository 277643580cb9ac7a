/*
 * Pins crc8 and crc16 to known results for the nine ASCII digits, to returning the seed on empty
 * input and, for crc16, to giving the same value when a buffer is computed in two chained calls.
 */
#include "protocol/crc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace tavrin::usb {
namespace {

const uint8_t kDigits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

TEST(CrcTest, CheckValuesOverTheNineDigits) {
  EXPECT_EQ(crc8(kDigits, sizeof kDigits, 0xFF), 0x0B);
  EXPECT_EQ(crc16(kDigits, sizeof kDigits, 0xFFFF), 0x6F91);
}

TEST(CrcTest, EmptyInputReturnsTheInitialValue) {
  EXPECT_EQ(crc8(nullptr, 0, 0x5A), 0x5A);
  EXPECT_EQ(crc16(nullptr, 0, 0x1234), 0x1234);
}

TEST(CrcTest, Crc16OfEverySplitEqualsTheWholeWhenChained) {
  std::vector<uint8_t> buffer(300);
  // 37 is odd, so the first 256 bytes all differ before the pattern repeats.
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i * 37 + 11);
  const uint16_t whole = crc16(buffer.data(), buffer.size(), 0xFFFF);
  for (size_t split = 0; split <= buffer.size(); ++split) {
    const uint16_t head = crc16(buffer.data(), split, 0xFFFF);
    EXPECT_EQ(crc16(buffer.data() + split, buffer.size() - split, head), whole) << split;
  }
}

}  // namespace
}  // namespace tavrin::usb
