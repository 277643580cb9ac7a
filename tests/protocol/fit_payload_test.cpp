/*
 * Checks how a received payload, given as one or two pieces, is brought to its command's
 * catalogued size. Short payloads gain zeros and long ones lose their tail. The result points into
 * the input when the first piece is long enough and the second is empty; in the other catalogued
 * cases it lies in the caller's scratch array.
 */
#include "protocol/fit_payload.h"

#include <gtest/gtest.h>

#include <array>
#include <span>

#include "protocol/catalogue.h"
#include "support/frames.h"

namespace tavrin::usb {
namespace {

using testing::Bytes;
using testing::countingPayload;

struct FitCase {
  const char* name;
  uint16_t command_id;
  size_t in_first;   // payload bytes before the wrap
  size_t in_second;  // payload bytes after it
  bool in_place;
};

// GripperStatus is catalogued at 20 bytes.
const FitCase kFitCases[] = {
    {"exact, in one piece", command::GripperStatus, 20, 0, true},
    {"longer, in one piece", command::GripperStatus, 40, 0, true},
    {"shorter, in one piece", command::GripperStatus, 2, 0, false},
    {"empty", command::GripperStatus, 0, 0, false},
    {"exact, wrapped", command::GripperStatus, 3, 17, false},
    {"shorter, wrapped", command::GripperStatus, 3, 6, false},
    {"longer, wrapped", command::GripperStatus, 3, 37, false},
    {"whole size before a wrapped tail", command::GripperStatus, 25, 15, false},
    {"wrapped right at the start", command::GripperStatus, 0, 20, false},
};

TEST(FitPayloadTest, PayloadComesOutAtItsCataloguedSizeInOrder) {
  for (const auto& c : kFitCases) {
    SCOPED_TRACE(c.name);
    const Bytes sent = countingPayload(c.in_first + c.in_second, 0x40);
    const std::span<const uint8_t> first(sent.data(), c.in_first);
    const std::span<const uint8_t> second(sent.data() + c.in_first, c.in_second);
    std::array<uint8_t, kMaxPayload> scratch;
    // Nonzero filler, so padding that was never written would show.
    scratch.fill(0xEE);

    const std::span<const uint8_t> fitted = fitPayload(c.command_id, first, second, scratch);

    Bytes expected = sent;
    // 3 + 6 bytes sent grow to 20 with 11 zeros; 3 + 37 are cut to the first 20.
    expected.resize(catalogueSize(c.command_id), 0x00);
    EXPECT_EQ(Bytes(fitted.begin(), fitted.end()), expected);
    // Comparing pointers tells a view from a copy: 25 + 15 bytes must use scratch although the
    // first 25 would cover the size.
    EXPECT_EQ(fitted.data(), c.in_place ? sent.data() : scratch.data());
  }
}

TEST(FitPayloadTest, UncataloguedIdGivesNoPayload) {
  const Bytes sent(5, 0x01);
  std::array<uint8_t, kMaxPayload> scratch{};
  EXPECT_TRUE(fitPayload(0x6000, sent, {}, scratch).empty());
}

}  // namespace
}  // namespace tavrin::usb
