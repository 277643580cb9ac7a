/*
 * Checks frame encoding from both sides: byte-exact output for accepted commands and untouched
 * output for refused ones. The encode() helper wraps encodeFrame() and turns a refusal into an
 * empty vector, while the worked examples also hold buildFrame() to the same bytes. The refusal
 * test calls encodeFrame() directly, because it has to inspect the output buffer and the length
 * afterwards.
 */
#include "protocol/encode_frame.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "protocol/catalogue.h"
#include "protocol/frame.h"

namespace tavrin::usb {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes encode(uint8_t seq, uint16_t command_id, const Bytes& payload) {
  uint8_t out[kMaxFrame];
  size_t len = 0;
  if (!encodeFrame(seq, command_id, payload.data(), payload.size(), out, len)) return {};
  return Bytes(out, out + len);
}

struct WorkedExample {
  const char* name;
  uint16_t command_id;
  Bytes payload;
  Bytes wire;
};

// On the wire: a5, payload length low byte first, sequence, CRC-8, command id low byte first,
// payload, two CRC-16 bytes. HomeAll carries 5 payload bytes, so its frame is 7 + 5 + 2 = 14
// bytes.
const WorkedExample kWorkedExamples[] = {
    {"EmergencyStop", 0x6303, {0x00}, {0xa5, 0x01, 0x00, 0x00, 0x68, 0x03, 0x63, 0x00, 0x4f, 0xd5}},
    {"HomeAll id 1",
     0x6201,
     {0x01, 0x00, 0x00, 0x00, 0x00},
     {0xa5, 0x05, 0x00, 0x00, 0xf6, 0x01, 0x62, 0x01, 0x00, 0x00, 0x00, 0x00, 0xea, 0xd4}},
    {"Ack of 0x620D id 1",
     0x6FF0,
     {0x01, 0x00, 0x00, 0x00, 0x0d, 0x62, 0x00},
     {0xa5, 0x07, 0x00, 0x00, 0xb9, 0xf0, 0x6f, 0x01, 0x00, 0x00, 0x00, 0x0d, 0x62, 0x00, 0x1e,
      0x07}},
};

TEST(EncodeFrameTest, WorkedExamplesByteForByte) {
  for (const auto& example : kWorkedExamples) {
    SCOPED_TRACE(example.name);
    EXPECT_EQ(encode(0, example.command_id, example.payload), example.wire);
    uint8_t direct[kMaxFrame];
    ASSERT_EQ(
        buildFrame(0, example.command_id, example.payload.data(), example.payload.size(), direct),
        example.wire.size());
    EXPECT_EQ(Bytes(direct, direct + example.wire.size()), example.wire);
  }
}

TEST(EncodeFrameTest, LargestPayloadMakesA136ByteFrame) {
  // 7 bytes ahead of the payload + 127 + 2 CRC bytes = 136, and 127 is the 0x7f in the length's
  // low byte.
  const Bytes frame = encode(0, command::MitCommand, Bytes(127, 0x11));
  ASSERT_EQ(frame.size(), 136u);
  EXPECT_EQ(frame[0], 0xa5);
  EXPECT_EQ(frame[1], 0x7f);
  EXPECT_EQ(frame[2], 0x00);
}

TEST(EncodeFrameTest, RefusedEncodeWritesNothing) {
  struct Refusal {
    const char* why;
    uint16_t command_id;
    size_t size;
  };
  const Refusal kRefusals[] = {
      {"Ack with 5 bytes", command::Ack, 5},
      {"HomeAll with 6 bytes", command::HomeAll, 6},
      {"uncatalogued id", 0x6000, 5},
      {"empty payload", command::EmergencyStop, 0},
  };
  for (const auto& r : kRefusals) {
    SCOPED_TRACE(r.why);
    const Bytes payload(r.size, 0x33);
    uint8_t out[kMaxFrame];
    // The filler and the preset length of 999 reveal a partial write made before the refusal.
    std::fill(std::begin(out), std::end(out), 0xEE);
    size_t len = 999;
    EXPECT_FALSE(encodeFrame(42, r.command_id, payload.data(), payload.size(), out, len));
    EXPECT_EQ(len, 999u);
    EXPECT_TRUE(std::all_of(std::begin(out), std::end(out), [](uint8_t b) { return b == 0xEE; }));
  }
}

TEST(EncodeFrameTest, SequenceByteIsTheOneGiven) {
  for (const uint8_t seq : {0, 1, 200, 255}) {
    SCOPED_TRACE(int{seq});
    EXPECT_EQ(encode(seq, command::HomeAll, Bytes(5, 0))[3], seq);
  }
}

TEST(EncodeFrameTest, CommandIdIsCoveredByTheFrameCrcOnly) {
  const Bytes a = encode(0, command::HomeAll, Bytes(5, 0));
  const Bytes b = encode(0, command::ClearFaults, Bytes(5, 0));
  // Byte 4 is the CRC-8 of the first four bytes, which hold length and sequence but no id, so both
  // commands share it.
  EXPECT_EQ(a[4], b[4]);
  EXPECT_NE(Bytes(a.end() - 2, a.end()), Bytes(b.end() - 2, b.end()));
}

}  // namespace
}  // namespace tavrin::usb
