/*
 * Checks the parser that judges the bytes at the front of a stream, given as two regions, and
 * answers Frame, Incomplete or Invalid. A table covers one-region input, and a second test cuts
 * the same stream at successive positions to show that the cut does not alter the verdict. For
 * accepted frames the tests also check the length, the command id and the payload, which comes
 * back as up to two pieces pointing into the regions passed in. Those regions must therefore
 * outlive the result.
 */
#include "protocol/frame_parser.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "protocol/byte_order.h"
#include "protocol/catalogue.h"
#include "protocol/crc.h"
#include "protocol/frame.h"
#include "support/frames.h"

namespace tavrin::usb {
namespace {

using testing::Bytes;
using testing::countingPayload;
using testing::frameOf;

// Builds a header with a correct CRC-8 for n payload bytes without needing that many. Two bytes in
// rest stand where the command id goes and bring the total to 7.
Bytes withHeader(uint16_t n, Bytes rest = {}) {
  Bytes bytes = {0xA5, static_cast<uint8_t>(n & 0xFF), static_cast<uint8_t>(n >> 8), 0x00};
  bytes.push_back(crc8(bytes.data(), 4, 0xFF));
  bytes.insert(bytes.end(), rest.begin(), rest.end());
  return bytes;
}

// Both payload pieces the parser found, in order.
Bytes payloadOf(const ParsedFrame& frame) {
  Bytes payload(frame.payload_first.begin(), frame.payload_first.end());
  payload.insert(payload.end(), frame.payload_second.begin(), frame.payload_second.end());
  return payload;
}

// True when the piece is a view into bytes and not a copy. An empty piece passes whatever its
// pointer, since it refers to no data.
bool within(std::span<const uint8_t> piece, const Bytes& bytes) {
  return piece.empty() || (piece.data() >= bytes.data() &&
                           piece.data() + piece.size() <= bytes.data() + bytes.size());
}

struct ParseCase {
  const char* name;
  Bytes bytes;
  ParseResult expected;
};

std::vector<ParseCase> parseCases() {
  Bytes bad_header = frameOf(command::HomeAll, Bytes(5));
  bad_header[4] ^= 0x01;
  Bytes bad_crc = frameOf(command::HomeAll, Bytes(5));
  bad_crc.back() ^= 0x01;
  const Bytes full = frameOf(command::MitCommand, Bytes(127, 0x22));
  // Incomplete asks for more bytes, Invalid does not. With the same 7 bytes present, 127 announced
  // is Incomplete while 128 is Invalid at once, before more bytes arrive. An uncatalogued id and a
  // HomeAll without payload are still Frame: the parser does not apply the catalogue.
  return {
      {"fewer than seven bytes", {0xA5, 0x05, 0x00}, ParseResult::Incomplete},
      {"header only, 127 announced", withHeader(127, {0x01, 0x63}), ParseResult::Incomplete},
      {"one byte short", Bytes(full.begin(), full.end() - 1), ParseResult::Incomplete},
      {"128 announced", withHeader(128, {0x01, 0x63}), ParseResult::Invalid},
      {"200 announced", withHeader(200, {0x01, 0x63}), ParseResult::Invalid},
      {"bad header crc", bad_header, ParseResult::Invalid},
      {"bad frame crc", bad_crc, ParseResult::Invalid},
      {"largest frame", full, ParseResult::Frame},
      {"empty payload", frameOf(command::HomeAll, {}), ParseResult::Frame},
      {"uncatalogued id", frameOf(0x6000, Bytes(5)), ParseResult::Frame},
  };
}

TEST(FrameParserTest, ReturnsItsCodeForTheBytesAtTheFront) {
  for (const auto& c : parseCases()) {
    SCOPED_TRACE(c.name);
    const ParsedFrame frame = parseFrame(c.bytes, {});
    EXPECT_EQ(frame.result, c.expected);
    if (c.expected == ParseResult::Frame) {
      EXPECT_EQ(frame.length, c.bytes.size());
      EXPECT_EQ(frame.command_id, loadLe16(c.bytes.data() + 5));
      // What lies between the header and the two trailing CRC bytes is the payload.
      EXPECT_EQ(payloadOf(frame), Bytes(c.bytes.begin() + kHeaderSize, c.bytes.end() - 2));
    }
  }
}

// Split at every position, as the buffer's two regions: inside the header, inside the payload,
// between the two CRC bytes and after the frame. A complete frame is followed by the start byte
// of the next one.
TEST(FrameParserTest, FrameSplitAnywhereIsJudgedAsWhole) {
  const Bytes payload = countingPayload(20, 0x10);
  const Bytes frame = frameOf(command::GripperStatus, payload);
  Bytes bad_crc = frame;
  // Alters the first of the two CRC bytes; the table above alters the last, so both are shown to
  // matter.
  bad_crc[frame.size() - 2] ^= 0x01;
  const auto followed = [](Bytes bytes) {
    bytes.push_back(kStartByte);
    return bytes;
  };
  struct SplitCase {
    const char* name;
    Bytes stream;
    ParseResult expected;
  };
  const SplitCase kCases[] = {
      {"valid", followed(frame), ParseResult::Frame},
      {"bad frame crc", followed(bad_crc), ParseResult::Invalid},
      {"one byte short", Bytes(frame.begin(), frame.end() - 1), ParseResult::Incomplete},
  };
  for (const auto& c : kCases) {
    const Bytes& stream = c.stream;
    // The stream is 29 frame bytes plus one start byte. Split 28 parts the CRC bytes, 29 leaves
    // only the next start byte in the second region, and 30 leaves that region empty.
    for (size_t split = 1; split <= stream.size(); ++split) {
      SCOPED_TRACE(std::string(c.name) + ", bytes before the split: " + std::to_string(split));
      const Bytes first(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(split));
      const Bytes second(stream.begin() + static_cast<ptrdiff_t>(split), stream.end());
      const ParsedFrame parsed = parseFrame(first, second);
      ASSERT_EQ(parsed.result, c.expected);
      if (c.expected != ParseResult::Frame) continue;
      EXPECT_EQ(parsed.command_id, command::GripperStatus);
      // 29, not 30: the start byte that follows must not be counted.
      EXPECT_EQ(parsed.length, frame.size());
      EXPECT_EQ(payloadOf(parsed), payload);
      EXPECT_TRUE(within(parsed.payload_first, first));
      EXPECT_TRUE(within(parsed.payload_second, second));
    }
  }
}

TEST(FrameParserTest, SequenceByteIsNotExamined) {
  const Bytes frame = frameOf(command::HomeAll, Bytes(5), 0xC3);
  EXPECT_EQ(parseFrame(frame, {}).result, ParseResult::Frame);
}

}  // namespace
}  // namespace tavrin::usb
