/*
 * Feeds single frames, whole, cut short or damaged, to parseFrame and checks its result, what
 * reaches the sink and what stays in the buffer. Only a valid frame is consumed; delivery is a
 * separate matter, since a valid frame with an unknown id is consumed without being delivered.
 */
#include "protocol/frame_parser.h"

#include <gtest/gtest.h>

#include "protocol/catalogue.h"
#include "protocol/crc.h"
#include "protocol/frame_buffer.h"
#include "support/frames.h"
#include "support/recording_sink.h"

namespace tavrin::usb {
namespace {

using testing::Bytes;
using testing::frameOf;
using testing::RecordingSink;

// Builds a header whose own checksum is correct, so the announced length alone decides the result.
// The length goes low byte first: 128 becomes 80 00.
Bytes withHeader(uint16_t n, Bytes rest = {}) {
  Bytes bytes = {0xA5, static_cast<uint8_t>(n & 0xFF), static_cast<uint8_t>(n >> 8), 0x00};
  bytes.push_back(crc8(bytes.data(), 4, 0xFF));
  bytes.insert(bytes.end(), rest.begin(), rest.end());
  return bytes;
}

struct ParseCase {
  const char* name;
  Bytes bytes;
  ParseResult expected;
  size_t delivered;
};

std::vector<ParseCase> parseCases() {
  Bytes bad_header = frameOf(command::HomeAll, Bytes(5));
  // Byte 4 is the header checksum; the last byte, damaged below, belongs to the frame checksum.
  // One flipped bit in either must be enough.
  bad_header[4] ^= 0x01;
  Bytes bad_crc = frameOf(command::HomeAll, Bytes(5));
  bad_crc.back() ^= 0x01;
  // 127 bytes is the largest payload allowed. Announcing 128 is refused from the first seven
  // bytes, without waiting for the rest.
  const Bytes full = frameOf(command::MitCommand, Bytes(127, 0x22));
  return {
      {"fewer than seven bytes", {0xA5, 0x05, 0x00}, ParseResult::Incomplete, 0},
      {"header only, 127 announced", withHeader(127, {0x01, 0x63}), ParseResult::Incomplete, 0},
      {"one byte short", Bytes(full.begin(), full.end() - 1), ParseResult::Incomplete, 0},
      {"128 announced", withHeader(128, {0x01, 0x63}), ParseResult::Invalid, 0},
      {"200 announced", withHeader(200, {0x01, 0x63}), ParseResult::Invalid, 0},
      {"bad header crc", bad_header, ParseResult::Invalid, 0},
      {"bad frame crc", bad_crc, ParseResult::Invalid, 0},
      {"largest frame", full, ParseResult::Frame, 1},
      {"empty payload", frameOf(command::HomeAll, {}), ParseResult::Frame, 1},
      {"uncatalogued id", frameOf(0x6000, Bytes(5)), ParseResult::Frame, 0},
  };
}

TEST(FrameParserTest, ReturnsItsCodeAndConsumesOnlyAValidFrame) {
  for (const auto& c : parseCases()) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    FrameBuffer buffer;
    // append returns false when the bytes fit.
    ASSERT_FALSE(buffer.append(c.bytes.data(), c.bytes.size()));
    EXPECT_EQ(parseFrame(buffer, sink), c.expected);
    EXPECT_EQ(sink.frames.size(), c.delivered);
    // Incomplete and invalid input both stay in the buffer untouched.
    EXPECT_EQ(buffer.size(), c.expected == ParseResult::Frame ? 0 : c.bytes.size());
  }
}

TEST(FrameParserTest, SequenceByteIsNotExamined) {
  RecordingSink sink;
  FrameBuffer buffer;
  // A nonzero sequence byte must change neither the result nor the delivery.
  const Bytes frame = frameOf(command::HomeAll, Bytes(5), 0xC3);
  ASSERT_FALSE(buffer.append(frame.data(), frame.size()));
  EXPECT_EQ(parseFrame(buffer, sink), ParseResult::Frame);
  EXPECT_EQ(sink.frames.size(), 1u);
}

}  // namespace
}  // namespace tavrin::usb
