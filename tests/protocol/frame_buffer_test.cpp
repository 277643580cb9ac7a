/*
 * Exercises a fixed-size receive buffer that keeps its bytes in up to two regions: a first one
 * anywhere in storage and a second one that starts at offset 0 once appends wrap. Bytes enter
 * through append(), leave from the front through consume(), and scan() takes complete frames out
 * and hands them to a sink. The early tests check region offsets and lengths directly; the later
 * ones feed whole, split, wrapped and damaged frames and look at what the sink and the counters
 * received. The placement helpers bring the regions into a known state first, since a fresh buffer
 * would not wrap.
 */
#include "protocol/frame_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "protocol/catalogue.h"
#include "protocol/crc.h"
#include "protocol/protocol_error.h"
#include "support/frames.h"
#include "support/recording_sink.h"

namespace tavrin::usb {
namespace {

using testing::Bytes;
using testing::countingPayload;
using testing::frameOf;
using testing::RecordingSink;

// Feeds the bytes in pieces of at most kMaxChunk. A set error_code converts to true, so
// ASSERT_FALSE means the append succeeded. A failed ASSERT returns from this helper only, not from
// the test that called it.
void appendAll(FrameBuffer& buffer, const Bytes& bytes) {
  for (size_t at = 0; at < bytes.size(); at += FrameBuffer::kMaxChunk) {
    const size_t n = std::min(FrameBuffer::kMaxChunk, bytes.size() - at);
    ASSERT_FALSE(buffer.append(bytes.data() + at, n));
  }
}

Bytes contents(const FrameBuffer& buffer) {
  Bytes out;
  for (size_t i = 0; i < buffer.size(); ++i) out.push_back(buffer.at(i));
  return out;
}

// Leaves the buffer holding `tail_len` filler bytes from offset `offset` to the end of
// storage: the state in which the next bytes wrap to offset 0.
void fillToEnd(FrameBuffer& buffer, size_t offset) {
  // Filling all of storage first makes the region reach its end, and consuming then moves only its
  // start. With offset 1000, 24 bytes remain at [1000, 1024).
  appendAll(buffer, Bytes(FrameBuffer::kCapacity, 0x00));
  ASSERT_TRUE(buffer.consume(offset));
  ASSERT_EQ(buffer.firstOffset(), offset);
  ASSERT_EQ(buffer.firstLen(), FrameBuffer::kCapacity - offset);
}

// Leaves `head` as the only buffered bytes, lying at the very end of storage, so that the
// next append wraps to offset 0.
void placeAtEnd(FrameBuffer& buffer, const Bytes& head) {
  // The filler has to stay until head is in: consuming it earlier would empty the buffer, which
  // puts the offset back to 0.
  appendAll(buffer, Bytes(FrameBuffer::kCapacity - head.size(), 0x00));
  appendAll(buffer, head);
  ASSERT_TRUE(buffer.consume(FrameBuffer::kCapacity - head.size()));
  ASSERT_EQ(buffer.firstOffset() + buffer.firstLen(), FrameBuffer::kCapacity);
}

TEST(FrameBufferTest, ConsumeRemovesFromTheFrontAcrossBothRegions) {
  FrameBuffer buffer;
  EXPECT_TRUE(buffer.consume(0));
  EXPECT_FALSE(buffer.consume(1));

  fillToEnd(buffer, 1000);  // 24 bytes at the end of storage
  const Bytes wrapped = countingPayload(50);
  appendAll(buffer, wrapped);
  ASSERT_EQ(buffer.secondLen(), 50u);

  // 24 + 50 = 74 bytes are held, so asking for 75 is refused as a whole and removes nothing.
  EXPECT_FALSE(buffer.consume(75));
  EXPECT_EQ(buffer.size(), 74u);
  ASSERT_TRUE(buffer.consume(30));  // all of the first region and 6 of the second
  EXPECT_EQ(buffer.firstOffset(), 6u);
  EXPECT_EQ(buffer.firstLen(), 44u);
  EXPECT_EQ(buffer.secondLen(), 0u);
  EXPECT_EQ(contents(buffer), Bytes(wrapped.begin() + 6, wrapped.end()));
  ASSERT_TRUE(buffer.consume(44));
  // Emptying the buffer resets the offset to 0 instead of leaving it at 6 + 44 = 50, so the next
  // bytes have all of storage ahead of them.
  EXPECT_EQ(buffer.firstOffset(), 0u);
  EXPECT_EQ(buffer.size(), 0u);
}

TEST(FrameBufferTest, EmptiedFirstRegionPromotesTheSecond) {
  FrameBuffer buffer;
  fillToEnd(buffer, 1000);
  appendAll(buffer, countingPayload(10));
  // Exactly the first region goes, none of the second: the boundary case where the second must
  // become the first at offset 0, or its bytes would no longer be at the front.
  ASSERT_TRUE(buffer.consume(24));
  EXPECT_EQ(buffer.firstOffset(), 0u);
  EXPECT_EQ(buffer.firstLen(), 10u);
  EXPECT_EQ(buffer.secondLen(), 0u);
  EXPECT_EQ(contents(buffer), countingPayload(10));
}

TEST(FrameBufferTest, AppendStartsASecondRegionWhenTheGapInFrontFits) {
  FrameBuffer buffer;
  appendAll(buffer, Bytes(900, 0x00));
  ASSERT_TRUE(buffer.consume(200));  // first region [200, 900): 124 bytes free behind it
  // 150 bytes do not fit in the 124 behind the region but do fit in the 200 ahead of it. The chunk
  // goes to the front in one piece; it is not split over the two gaps, so firstLen stays 700.
  const Bytes chunk = countingPayload(150);
  ASSERT_FALSE(buffer.append(chunk.data(), chunk.size()));
  EXPECT_EQ(buffer.firstOffset(), 200u);
  EXPECT_EQ(buffer.firstLen(), 700u);
  EXPECT_EQ(buffer.secondLen(), 150u);
  ASSERT_TRUE(buffer.consume(700));
  EXPECT_EQ(contents(buffer), chunk);
}

struct OverflowCase {
  const char* where;
  size_t consumed;  // bytes consumed after filling the buffer
  size_t wrapped;   // bytes then appended at the start of storage
  size_t chunk;     // the append that must fail
};

// After the fill and the consume, the room left is consumed - wrapped, and each chunk is larger
// than that: 0 for 1, 100 for 101, 300 - 250 = 50 for 51, and 600 - 500 = 100 for 256.
const OverflowCase kOverflowCases[] = {
    {"full buffer", 0, 0, 1},
    {"gap in front one byte too small", 100, 0, 101},
    {"second region leaves too little room", 300, 250, 51},
    {"largest chunk into a nearly full second region", 600, 500, 256},
};

TEST(FrameBufferTest, AppendThatCannotFitFailsAndChangesNothing) {
  for (const auto& c : kOverflowCases) {
    SCOPED_TRACE(c.where);
    FrameBuffer buffer;
    appendAll(buffer, countingPayload(FrameBuffer::kCapacity));
    ASSERT_TRUE(buffer.consume(c.consumed));
    appendAll(buffer, Bytes(c.wrapped, 0x77));

    const size_t offset = buffer.firstOffset();
    const size_t first = buffer.firstLen();
    const size_t second = buffer.secondLen();
    // Copies the whole storage, not just the live regions, so that a write into the free gap by
    // the failing append is noticed too.
    uint8_t before[FrameBuffer::kCapacity];
    std::memcpy(before, buffer.data(), sizeof before);

    const Bytes chunk(c.chunk, 0xA5);
    const std::error_code error = buffer.append(chunk.data(), chunk.size());
    EXPECT_EQ(error, ProtocolError::BufferOverflow);
    EXPECT_EQ(error.value(), 5);
    EXPECT_EQ(error.message(), "Buffer overflow");
    EXPECT_EQ(buffer.firstOffset(), offset);
    EXPECT_EQ(buffer.firstLen(), first);
    EXPECT_EQ(buffer.secondLen(), second);
    EXPECT_EQ(std::memcmp(before, buffer.data(), sizeof before), 0);
  }
}

TEST(FrameBufferTest, FrameWrappingAtEveryPositionIsDispatchedOnceInOrder) {
  const Bytes payload = countingPayload(127, 0x10);
  const Bytes frame = frameOf(command::MitCommand, payload);
  // The MitCommand frame is 136 bytes, so the wrap falls after 1 to 135 of them. That puts it
  // inside the header, the payload and the CRC in turn, always with at least one byte on each
  // side.
  for (size_t in_first = 1; in_first < frame.size(); ++in_first) {
    SCOPED_TRACE("bytes before the wrap: " + std::to_string(in_first));
    RecordingSink sink;
    FrameBuffer buffer;
    placeAtEnd(buffer, Bytes(frame.begin(), frame.begin() + in_first));
    appendAll(buffer, Bytes(frame.begin() + in_first, frame.end()));
    ASSERT_EQ(buffer.secondLen(), frame.size() - in_first);

    buffer.scan(sink);
    ASSERT_EQ(sink.frames.size(), 1u);
    EXPECT_EQ(sink.frames[0].command_id, command::MitCommand);
    EXPECT_EQ(sink.frames[0].payload, payload);
    // The zero size shows that scan() removed the frame from both regions after dispatching it, so
    // another scan could not deliver it again.
    EXPECT_EQ(buffer.size(), 0u);
  }
}

TEST(FrameBufferTest, FrameSplitAcrossAppendsIsDispatchedAfterTheCompletingOne) {
  const Bytes frame = frameOf(command::GripperStatus, countingPayload(20));
  for (size_t split = 1; split < frame.size(); ++split) {
    SCOPED_TRACE(split);
    RecordingSink sink;
    FrameBuffer buffer;
    appendAll(buffer, Bytes(frame.begin(), frame.begin() + split));
    buffer.scan(sink);
    EXPECT_TRUE(sink.frames.empty());
    // An incomplete frame has to stay in the buffer untouched. If scan() dropped or skipped its
    // first bytes, the rest could not complete it after the next append.
    EXPECT_EQ(buffer.size(), split);
    appendAll(buffer, Bytes(frame.begin() + split, frame.end()));
    buffer.scan(sink);
    ASSERT_EQ(sink.frames.size(), 1u);
    EXPECT_EQ(sink.frames[0].payload, countingPayload(20));
  }
}

// A header whose CRC-8 is right, announcing `n` payload bytes.
Bytes headerAnnouncing(uint16_t n) {
  Bytes header = {0xA5, static_cast<uint8_t>(n & 0xFF), static_cast<uint8_t>(n >> 8), 0x00};
  // The CRC-8 covers the start byte, both length bytes and the sequence, seeded with 0xFF. Because
  // it is right, a rejection of this header can come only from the announced length.
  header.push_back(crc8(header.data(), 4, 0xFF));
  return header;
}

// Each prefix must neither hide the valid frame behind it nor add a frame of its own to the sink.
struct StreamCase {
  const char* name;
  Bytes before;  // bytes ahead of a valid HomeAllResponse frame
};

std::vector<StreamCase> streamCases() {
  // The truncated frame has a valid header for 5 payload bytes, 14 in all, but supplies 8, so the
  // first 6 bytes of the good frame complete it and its frame CRC fails. The search must therefore
  // resume inside the rejected candidate, not after its announced length. The headers for 128 and
  // 200 bytes must be turned down at once, since waiting for that many bytes would hold the good
  // frame back.
  return {
      {"clean", {}},
      {"leading garbage", {0x00, 0x11}},
      {"lone start byte with a bad header", {0xA5}},
      {"truncated frame", {0xA5, 0x05, 0x00, 0x00, 0xf6, 0x02, 0x62, 0x01}},
      {"header announcing 128 bytes", headerAnnouncing(128)},
      {"header announcing 200 bytes", headerAnnouncing(200)},
      {"corrupted frame",
       [] {
         Bytes bad = frameOf(command::HomeAllResponse, Bytes(5, 0x01));
         // Index 9 is the third payload byte, so the header still passes and only the frame CRC
         // can catch the change.
         bad[9] ^= 0x40;
         return bad;
       }()},
      {"uncatalogued frame", frameOf(0x6000, Bytes(5, 0xA5))},
  };
}

TEST(FrameBufferTest, ValidFrameIsFoundBehindWhateverPrecedesIt) {
  const Bytes payload = {0x07, 0x00, 0x00, 0x00, 0x00};
  const Bytes frame = frameOf(command::HomeAllResponse, payload);
  for (const auto& c : streamCases()) {
    SCOPED_TRACE(c.name);
    Bytes stream = c.before;
    stream.insert(stream.end(), frame.begin(), frame.end());

    RecordingSink sink;
    FrameBuffer buffer;
    appendAll(buffer, stream);
    buffer.scan(sink);
    ASSERT_EQ(sink.frames.size(), 1u);
    EXPECT_EQ(sink.frames[0].command_id, command::HomeAllResponse);
    EXPECT_EQ(sink.frames[0].payload, payload);
    EXPECT_EQ(buffer.size(), 0u);
  }
}

// GripperStatus is expected at 20 bytes whatever was sent: 2 are padded with 18 zeros, 40 lose
// their last 20, and an empty payload arrives as 20 zeros.
TEST(FrameBufferTest, PayloadIsHandedOnAtItsCataloguedSize) {
  struct SizeCase {
    const char* name;
    size_t sent;
    bool wrap;
  };
  const SizeCase kCases[] = {
      {"short", 2, false}, {"short, wrapped", 9, true}, {"exact", 20, false},
      {"long", 40, false}, {"long, wrapped", 40, true}, {"empty", 0, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes sent = countingPayload(c.sent, 0x40);
    const Bytes frame = frameOf(command::GripperStatus, sent);
    RecordingSink sink;
    FrameBuffer buffer;
    if (c.wrap) {
      const size_t in_first = 10;  // header and three payload bytes before the end of storage
      placeAtEnd(buffer, Bytes(frame.begin(), frame.begin() + in_first));
      appendAll(buffer, Bytes(frame.begin() + in_first, frame.end()));
      ASSERT_GT(buffer.secondLen(), 0u);
    } else {
      appendAll(buffer, frame);
    }
    buffer.scan(sink);
    ASSERT_EQ(sink.frames.size(), 1u);
    Bytes expected = sent;
    expected.resize(20, 0x00);
    EXPECT_EQ(sink.frames[0].payload, expected);
  }
}

// EmergencyStop with payload 00: a5 | 01 00 | 00 | 68 | 03 63 | 00 | 4f d5.
const Bytes kStop = {0xa5, 0x01, 0x00, 0x00, 0x68, 0x03, 0x63, 0x00, 0x4f, 0xd5};

// Expected counter values after one scan over the prefix and kStop. Skipped bytes are those that
// ended up in no accepted frame, including the ones of rejected candidates.
struct CountCase {
  const char* name;
  Bytes before;  // bytes ahead of kStop
  uint64_t header_errors;
  uint64_t frame_crc_errors;
  uint64_t skipped;
};

TEST(FrameBufferTest, ScanCountsFramesRejectionsAndSkippedBytes) {
  // A failed header or frame CRC counts one error, and the bytes passed over until kStop count as
  // skipped: here 10, the whole damaged frame. Without a start byte there is no candidate, so
  // garbage and a lost start byte raise the skipped count but no error count. In the case with a5
  // inside, the second candidate reads a5 00 00 and then the first bytes of kStop as its header;
  // after it fails, the search must still find kStop's own start byte.
  const CountCase kCases[] = {
      {"clean", {}, 0, 0, 0},
      {"garbage", {0x00, 0x11, 0x22}, 0, 0, 3},
      {"header CRC flipped",
       {0xa5, 0x01, 0x00, 0x00, 0x69, 0x03, 0x63, 0x00, 0x4f, 0xd5},
       1,
       0,
       10},
      {"length beyond the largest payload", {0xa5, 0x80, 0x00, 0x00, 0xa1}, 1, 0, 5},
      {"frame CRC flipped", {0xa5, 0x01, 0x00, 0x00, 0x68, 0x03, 0x63, 0x00, 0x4f, 0xd4}, 0, 1, 10},
      // The payload byte a5 of the rejected frame then starts a candidate whose header fails.
      {"start byte inside a rejected frame",
       {0xa5, 0x01, 0x00, 0x00, 0x68, 0x03, 0x63, 0xa5, 0x00, 0x00},
       1,
       1,
       10},
      {"start byte lost", {0x00, 0x01, 0x00, 0x00, 0x68, 0x03, 0x63, 0x00, 0x4f, 0xd5}, 0, 0, 10},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes stream = c.before;
    stream.insert(stream.end(), kStop.begin(), kStop.end());
    RecordingSink sink;
    ReceiveCounters counters;
    FrameBuffer buffer(counters);
    appendAll(buffer, stream);
    buffer.scan(sink);
    ASSERT_EQ(sink.frames.size(), 1u);
    EXPECT_EQ(counters.frames.read(), 1u);
    EXPECT_EQ(counters.header_errors.read(), c.header_errors);
    EXPECT_EQ(counters.frame_crc_errors.read(), c.frame_crc_errors);
    EXPECT_EQ(counters.bytes_skipped.read(), c.skipped);
  }
}

// Totals live in the object passed in, not in the buffer, so they survive when a buffer is
// replaced. The counters are declared outside the loop and outlive both buffers.
TEST(FrameBufferTest, CountersPassedInCollectTotalsOverSuccessiveBuffers) {
  ReceiveCounters counters;
  RecordingSink sink;
  const Bytes bad_then_good = [] {
    Bytes bytes = {0xa5, 0x01, 0x00, 0x00, 0x68, 0x03, 0x63, 0x00, 0x4f, 0xd4};
    bytes.insert(bytes.end(), kStop.begin(), kStop.end());
    return bytes;
  }();
  for (int i = 0; i < 2; ++i) {
    FrameBuffer buffer(counters);
    appendAll(buffer, bad_then_good);
    buffer.scan(sink);
    EXPECT_EQ(buffer.counters().frames.read(), static_cast<uint64_t>(i + 1));
  }
  // Each round rejects one 10-byte frame and accepts kStop, so two rounds give 2 errors and 20
  // skipped bytes.
  EXPECT_EQ(counters.frame_crc_errors.read(), 2u);
  EXPECT_EQ(counters.bytes_skipped.read(), 20u);
}

}  // namespace
}  // namespace tavrin::usb
