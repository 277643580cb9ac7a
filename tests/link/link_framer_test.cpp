#include "link/link_framer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "link/tx_queue.h"
#include "protocol/byte_order.h"
#include "protocol/catalogue.h"
#include "protocol/frame.h"

namespace tavrin::usb {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes requestPayload(uint32_t request_id) {
  Bytes payload(5, 0);
  storeLe32(payload.data(), request_id);
  return payload;
}

// A frame the queue can evict, to show what a full queue does with each kind.
const Bytes kTelemetryFrame{0xa5, 0x01, 0x00, 0x00, 0x00, 0x01, 0x60, 0x00, 0x00, 0x00};

class LinkFramerTest : public ::testing::Test {
 protected:
  // Takes everything queued, front first.
  std::vector<Bytes> drain() {
    std::vector<Bytes> frames;
    while (tx.flushOne([&frames](const uint8_t* frame, size_t length) {
      frames.emplace_back(frame, frame + length);
      return true;
    })) {
    }
    return frames;
  }

  TxQueue tx;
  LinkFramer framer{tx};
};

// Requests and acknowledgements share the one counter; it wraps after 256 frames.
TEST_F(LinkFramerTest, EveryQueuedFrameTakesTheNextSequenceByte) {
  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE(i);
    if (i % 3 == 0) {
      framer.queueAck(static_cast<uint32_t>(i + 1), command::Request620D);
    } else {
      const Bytes payload = requestPayload(static_cast<uint32_t>(i + 1));
      ASSERT_TRUE(framer.queueRequest(command::HomeAll, payload.data(), payload.size()));
    }
    const std::vector<Bytes> frames = drain();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0][3], static_cast<uint8_t>(i));
  }
  EXPECT_EQ(framer.sequence(), static_cast<uint8_t>(300));
}

// A frame that is not queued takes no sequence byte, so the controller sees no gap.
TEST_F(LinkFramerTest, ARefusedRequestTakesNoSequenceByte) {
  const Bytes payload = requestPayload(7);
  EXPECT_FALSE(framer.queueRequest(command::HomeAll, payload.data(), 4)) << "wrong size";
  EXPECT_EQ(framer.sequence(), 0);

  for (size_t i = 0; i < TxQueue::kCapacity; ++i) {
    ASSERT_TRUE(framer.queueRequest(command::HomeAll, payload.data(), payload.size()));
  }
  EXPECT_FALSE(framer.queueRequest(command::HomeAll, payload.data(), payload.size()))
      << "full, nothing to evict";
  EXPECT_EQ(framer.sequence(), TxQueue::kCapacity);

  // An acknowledgement is never refused: it displaces the newest request.
  framer.queueAck(9, command::Request620D);
  const std::vector<Bytes> frames = drain();
  ASSERT_EQ(frames.size(), TxQueue::kCapacity);
  EXPECT_EQ(loadLe16(frames.back().data() + 5), command::Ack);
  EXPECT_EQ(frames.back()[3], TxQueue::kCapacity);
  EXPECT_EQ(loadLe16(frames[frames.size() - 2].data() + 5), command::HomeAll);
}

TEST_F(LinkFramerTest, AFullQueueEvictsATelemetryFrameForARequest) {
  const Bytes payload = requestPayload(7);
  ASSERT_TRUE(tx.enqueueRequest(kTelemetryFrame.data(), kTelemetryFrame.size()));
  for (size_t i = 1; i < TxQueue::kCapacity; ++i) {
    ASSERT_TRUE(framer.queueRequest(command::HomeAll, payload.data(), payload.size()));
  }
  EXPECT_TRUE(framer.queueRequest(command::ClearFaults, payload.data(), payload.size()));
  const std::vector<Bytes> frames = drain();
  ASSERT_EQ(frames.size(), TxQueue::kCapacity);
  for (const Bytes& frame : frames) EXPECT_NE(frame, kTelemetryFrame);
  EXPECT_EQ(loadLe16(frames.back().data() + 5), command::ClearFaults);
}

}  // namespace
}  // namespace tavrin::usb
