/*
 * Checks how outgoing frames are queued, evicted and written. Frames built here go in through
 * enqueueRequest() or enqueueAck() and are read back from the front, so both the survivors and
 * their order are compared. In the full-queue cases byte 7 is a tag that tells the frames apart,
 * while the command id decides whether a frame may be dropped. The flush tests use a fixture that
 * preloads three frames and records what the writer is handed.
 */
#include "link/tx_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "protocol/frame.h"

namespace tavrin::usb {
namespace {

using Bytes = std::vector<uint8_t>;

// Lies above the tags fill() gives, which end at 15 in a full queue, so the new frame cannot be
// mistaken for an old one.
constexpr uint8_t kNewTag = 100;

// A 12-byte frame whose command id sits at bytes 5..6 and whose byte 7 is `tag`, so the order
// of the queue can be read back.
Bytes taggedFrame(uint16_t command_id, uint8_t tag) {
  return {0xa5,
          0x03,
          0x00,
          0x00,
          0x00,
          static_cast<uint8_t>(command_id & 0xff),
          static_cast<uint8_t>(command_id >> 8),
          tag,
          0x00,
          0x00,
          0x11,
          0x22};
}

Bytes entryBytes(const TxEntry& entry) {
  return Bytes(entry.frame, entry.frame + entry.length);
}

// Tags of the queued frames, front first; drains the queue.
std::vector<uint8_t> drainTags(TxQueue& queue) {
  std::vector<uint8_t> tags;
  // The count is taken once, before the first removal, so the loop ends even if flushOne() stops
  // removing frames; the check for an empty queue then fails instead of the test hanging.
  for (size_t n = queue.size(); n > 0; --n) {
    tags.push_back(queue.front().frame[7]);
    queue.flushOne([](const uint8_t*, size_t) { return true; });
  }
  EXPECT_TRUE(queue.empty());
  return tags;
}

// Tags 0..count-1 without `removed` (when in range), then kNewTag when `appended`.
std::vector<uint8_t> expectedTags(size_t count, int removed, bool appended) {
  std::vector<uint8_t> tags;
  // With count 16, removed 5 and appended set, the result is 0 to 4, 6 to 15, then 100. A removed
  // of -1 equals no index, so no tag is left out.
  for (size_t i = 0; i < count; ++i) {
    if (static_cast<int>(i) != removed) tags.push_back(static_cast<uint8_t>(i));
  }
  if (appended) tags.push_back(kNewTag);
  return tags;
}

// `count` frames tagged 0..count-1: telemetry (0x6001) at the positions in `evictable_at`,
// a request (0x6201) elsewhere.
void fill(TxQueue& queue, size_t count, const std::vector<size_t>& evictable_at) {
  for (size_t i = 0; i < count; ++i) {
    const bool evictable =
        std::find(evictable_at.begin(), evictable_at.end(), i) != evictable_at.end();
    const Bytes frame = taggedFrame(evictable ? 0x6001 : 0x6201, static_cast<uint8_t>(i));
    // A fatal assertion returns only from the function it stands in, so a failure here ends fill()
    // while the calling test goes on.
    ASSERT_TRUE(queue.enqueueRequest(frame.data(), frame.size()));
  }
  ASSERT_EQ(queue.size(), count);
}

struct EvictableCase {
  const char* name;
  Bytes frame;
  size_t length;
  bool evictable;
};

TEST(TxQueueEvictable, OnlyTelemetryCommandIdsOfCompleteHeadersAreEvictable) {
  // The command id is read low byte first: 0xff, 0x60 is 0x60ff and counts as telemetry, while
  // 0x60, 0x01 is 0x0160 and does not. The six-byte row has a seventh byte in memory but passes
  // length 6, so the answer must follow the length given.
  const EvictableCase cases[] = {
      {"lowest telemetry id", {0xa5, 0x00, 0x00, 0x00, 0x00, 0x00, 0x60}, 7, true},
      {"highest telemetry id", {0xa5, 0x00, 0x00, 0x00, 0x00, 0xff, 0x60}, 7, true},
      {"status frame with payload",
       {0xa5, 0x02, 0x00, 0x07, 0x00, 0x01, 0x60, 0x12, 0x34},
       9,
       true},
      {"first id above the range", {0xa5, 0x00, 0x00, 0x00, 0x00, 0x00, 0x61}, 7, false},
      {"last id below the range", {0xa5, 0x00, 0x00, 0x00, 0x00, 0xff, 0x5f}, 7, false},
      {"id in range only if read big-endian", {0xa5, 0x00, 0x00, 0x00, 0x00, 0x60, 0x01}, 7, false},
      {"six bytes, id byte past the length", {0xa5, 0x00, 0x00, 0x00, 0x00, 0x01, 0x60}, 6, false},
      {"empty frame", {}, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TxQueue::isEvictable(c.frame.data(), c.length), c.evictable);
    // Enqueueing must store the same answer in the entry; even the frame of length 0 is accepted.
    TxQueue queue;
    ASSERT_TRUE(queue.enqueueRequest(c.frame.data(), c.length));
    EXPECT_EQ(queue.front().evictable, c.evictable);
  }
  EXPECT_FALSE(TxQueue::isEvictable(nullptr, 7));
}

TEST(TxQueueEnqueue, FramesUpToTheLargestAreCopiedWholeAndLongerOnesRefused) {
  TxQueue queue;
  Bytes longest(kMaxFrame);
  // Neighbouring bytes differ and the pattern repeats only after 256 bytes, so a shifted or
  // shortened copy shows up in the comparison.
  for (size_t i = 0; i < longest.size(); ++i) longest[i] = static_cast<uint8_t>(i * 7 + 1);
  ASSERT_TRUE(queue.enqueueRequest(longest.data(), longest.size()));
  EXPECT_EQ(queue.front().length, kMaxFrame);
  EXPECT_EQ(entryBytes(queue.front()), longest);

  const Bytes too_long(kMaxFrame + 1, 0x5a);
  EXPECT_FALSE(queue.enqueueRequest(too_long.data(), too_long.size()));
  // enqueueAck() returns nothing, so the refusal shows only in the size staying at 1.
  queue.enqueueAck(too_long.data(), too_long.size());
  EXPECT_EQ(queue.size(), 1u);
}

TEST(TxQueueEnqueue, EntryIsZeroFilledAfterTheFrame) {
  TxQueue queue;
  const Bytes ones(kMaxFrame, 0xff);
  ASSERT_TRUE(queue.enqueueRequest(ones.data(), ones.size()));
  queue.flushOne([](const uint8_t*, size_t) { return true; });  // frees memory full of 0xff

  const Bytes frame = {0xa5, 0x01, 0x00, 0x00, 0x68, 0x03, 0x63, 0x00, 0x4f, 0xd5};
  ASSERT_TRUE(queue.enqueueRequest(frame.data(), frame.size()));
  const TxEntry& entry = queue.front();
  EXPECT_EQ(entryBytes(entry), frame);
  // Covers byte 10 to the end of the array. The assertion is fatal so that a dirty tail gives one
  // message and not one per byte.
  for (size_t i = frame.size(); i < sizeof entry.frame; ++i) {
    ASSERT_EQ(entry.frame[i], 0) << "at " << i;
  }
}

enum class Enqueue { Request, Ack };

struct FullQueueCase {
  const char* name;
  size_t count;                      // entries queued before
  std::vector<size_t> evictable_at;  // positions of telemetry frames among them
  Enqueue enqueue;                   // how the new frame is queued
  bool accepted;
  int removed;  // tag of the entry that makes room, -1 for none
};

// Room for a request is there below capacity or made by evicting the first telemetry frame;
// an acknowledgement is never refused and, with nothing to evict, displaces the newest entry.
TEST(TxQueueEnqueue, AFullQueueMakesRoomByEvictingTelemetryAndOnlyAnAckDisplacesARequest) {
  const size_t kFull = TxQueue::kCapacity;
  const FullQueueCase cases[] = {
      {"request below capacity", kFull - 1, {}, Enqueue::Request, true, -1},
      {"request into sixteen requests is refused", kFull, {}, Enqueue::Request, false, -1},
      {"request evicts the first of two telemetry frames",
       kFull,
       {5, 9},
       Enqueue::Request,
       true,
       5},
      {"ack below capacity", kFull - 1, {}, Enqueue::Ack, true, -1},
      {"ack replaces the newest when none is evictable", kFull, {}, Enqueue::Ack, true, 15},
      {"ack evicts the telemetry frame in the middle", kFull, {7}, Enqueue::Ack, true, 7},
      {"ack evicts the first of two telemetry frames", kFull, {3, 10}, Enqueue::Ack, true, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TxQueue queue;
    fill(queue, c.count, c.evictable_at);
    if (c.enqueue == Enqueue::Request) {
      const Bytes frame = taggedFrame(0x6213, kNewTag);
      EXPECT_EQ(queue.enqueueRequest(frame.data(), frame.size()), c.accepted);
    } else {
      const Bytes frame = taggedFrame(0x6FF0, kNewTag);
      queue.enqueueAck(frame.data(), frame.size());
    }
    EXPECT_LE(queue.size(), TxQueue::kCapacity);
    // Order counts as well as content: a refused request must leave 0 to 15 untouched, while an
    // acknowledgement that displaces the newest entry leaves 0 to 14 followed by 100.
    EXPECT_EQ(drainTags(queue), expectedTags(c.count, c.removed, c.accepted));
  }
}

TEST(TxQueueEnqueue, TelemetryFramesAreMarkedEvictable) {
  TxQueue queue;
  const Bytes status = taggedFrame(0x6001, 1);
  const Bytes request = taggedFrame(0x6201, 2);
  ASSERT_TRUE(queue.enqueueRequest(status.data(), status.size()));
  ASSERT_TRUE(queue.enqueueRequest(request.data(), request.size()));
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_TRUE(queue.front().evictable);
  EXPECT_EQ(entryBytes(queue.front()), status);
  // This removes the telemetry frame and brings the request to the front. With nothing evictable
  // left, the second call must return false and keep the request.
  ASSERT_TRUE(queue.evictOne());
  EXPECT_FALSE(queue.front().evictable);
  EXPECT_FALSE(queue.evictOne());
  EXPECT_EQ(queue.size(), 1u);
}

class TxQueueFlush : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const Bytes& frame : frames_) {
      ASSERT_TRUE(queue_.enqueueRequest(frame.data(), frame.size()));
    }
  }

  // The frame is copied whatever the result, so failed attempts are recorded as well. The writer
  // holds the fixture's address and must not outlive it.
  TxQueue::Writer recorder(bool result) {
    return [this, result](const uint8_t* frame, size_t length) {
      written_.emplace_back(frame, frame + length);
      return result;
    };
  }

  const std::vector<Bytes> frames_ = {
      {0xa5, 0x01, 0x00, 0x00, 0x68, 0x03, 0x63, 0x00, 0x4f, 0xd5},
      {0xa5, 0x05, 0x00, 0x01, 0x2c, 0x01, 0x62, 0x0a, 0x00, 0x00, 0x00, 0x9e, 0x41},
      {0xa5, 0x01, 0x00, 0x02, 0x33, 0x03, 0x63, 0x01, 0x77, 0x10},
  };
  TxQueue queue_;
  std::vector<Bytes> written_;
};

// Two failed calls write the first frame twice: each call makes one attempt, and a frame leaves
// the queue only after a successful write.
TEST_F(TxQueueFlush, FailedWriteKeepsTheFrontFrameForTheNextCall) {
  const TxQueue::Writer failing = recorder(false);
  queue_.flushOne(failing);
  queue_.flushOne(failing);
  EXPECT_EQ(queue_.size(), frames_.size());
  EXPECT_EQ(written_, (std::vector<Bytes>{frames_[0], frames_[0]}));
  EXPECT_EQ(entryBytes(queue_.front()), frames_[0]);
}

TEST_F(TxQueueFlush, NoWriterLeavesTheQueueAlone) {
  // A default-constructed writer has nothing to call, and the frame must not be taken for sent.
  queue_.flushOne(TxQueue::Writer{});
  EXPECT_EQ(queue_.size(), frames_.size());
  EXPECT_EQ(entryBytes(queue_.front()), frames_[0]);
}

TEST_F(TxQueueFlush, SuccessfulWriteSendsAndRemovesOneFramePerCall) {
  const TxQueue::Writer writer = recorder(true);
  for (size_t i = 0; i < frames_.size(); ++i) {
    queue_.flushOne(writer);
    // With three frames, two are left after the first call. The size check that follows is fatal
    // because back() needs a non-empty record.
    EXPECT_EQ(queue_.size(), frames_.size() - i - 1);
    ASSERT_EQ(written_.size(), i + 1);
    EXPECT_EQ(written_.back(), frames_[i]);
  }
  queue_.flushOne(writer);  // empty queue: the writer is not called
  EXPECT_EQ(written_.size(), frames_.size());
}

}  // namespace
}  // namespace tavrin::usb
