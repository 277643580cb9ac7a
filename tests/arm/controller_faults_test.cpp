#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <vector>

#include "protocol/byte_order.h"
#include "protocol/catalogue.h"
#include "support/arm_config.h"
#include "support/arm_internals.h"
#include "support/controller_stand_in.h"
#include "support/eventually.h"
#include "support/frames.h"
#include "support/held_worker.h"

namespace tavrin::usb {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::ControllerStandIn;
using testing::frameOf;
using testing::WireFrame;

Bytes le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

Bytes withId(uint32_t request_id, size_t size) {
  Bytes payload = le32(request_id);
  payload.resize(size, 0);
  return payload;
}

bool sameStatus(const ArmStatus& a, const Bytes& payload) {
  return std::memcmp(&a, payload.data(), sizeof a) == 0;
}

// What a confused or noisy controller sends around a real answer: answers and
// acknowledgements of ids never used, frames whose valid checksums wrap lengths the catalogue
// does not give their ids, and ids it does not know.
std::vector<Bytes> junkAround(uint32_t request_id) {
  return {
      frameOf(command::HomeAllResponse, withId(request_id + 1000, 5)),
      frameOf(command::ClearFaultsResponse, withId(request_id + 1001, 5)),
      frameOf(command::Ack, testing::ackPayload(request_id + 2000, command::HomeAll)),
      frameOf(command::HomeAllResponse, withId(request_id + 3000, 127)),
      frameOf(command::HomeAllResponse, {0x01, 0x02}),
      frameOf(command::Ack, withId(request_id + 4000, 3)),
      frameOf(command::ArmStatus, Bytes(7, 0xEE)),
      frameOf(0x6500, Bytes(12, 0x55)),
  };
}

// Every request is answered only on its third attempt, junk before and a repeat after the
// answer; each of many calls must still end once, in success, and the telemetry that follows
// must arrive intact.
TEST(ControllerFaultsTest, LateAnswersAmidJunkEndEveryRequestOnce) {
  constexpr int kCalls = 20;
  constexpr int kAnsweredAttempt = 3;
  ControllerStandIn controller;
  std::mutex mutex;
  std::map<uint32_t, int> attempts;  // guarded by mutex
  controller.startResponding([&](const WireFrame& frame) {
    std::vector<Bytes> replies;
    if (frame.command_id != command::HomeAll) return replies;
    const uint32_t id = testing::requestIdIn(frame);
    int attempt;
    {
      std::lock_guard lock(mutex);
      attempt = ++attempts[id];
    }
    replies = junkAround(id);
    if (attempt == kAnsweredAttempt) {
      const Bytes answer = frameOf(command::HomeAllResponse, testing::responsePayload(id));
      replies.push_back(answer);
      replies.push_back(answer);
    }
    return replies;
  });

  Arm::Config config = testing::configFor(controller.devicePath());
  config.session_timeout_ms = 40ms;
  // Attempts to spare beyond the answered one, for a worker held off its core on a busy machine.
  config.max_retries = 20;
  testing::ArmImpl arm(config);
  ASSERT_TRUE(arm.connect());
  for (int i = 0; i < kCalls; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(arm.requests().homeAll(5s));
  }

  const Bytes status = testing::countingPayload(120, 3);
  controller.send(command::ArmStatus, status);
  EXPECT_TRUE(testing::eventually([&] { return sameStatus(arm.getArmStatus(), status); }));
  arm.disconnect();
  controller.stopResponding();

  std::lock_guard lock(mutex);
  ASSERT_EQ(attempts.size(), size_t{kCalls});
  for (const auto& [id, count] : attempts) {
    SCOPED_TRACE(id);
    // Normally exactly the answered attempt; a worker held off its core past one 40 ms attempt
    // rightly resends before it reads the answer. A request whose answer went unnoticed would
    // have run through every attempt and made its homeAll fail above.
    EXPECT_GE(count, kAnsweredAttempt) << "answered early";
    EXPECT_LT(count, 1 + config.max_retries) << "sent again long after its answer";
  }
}

// While the worker is held up, the controller writes far more than the receive ring holds.
// Whole chunks are dropped and counted, and the parser finds its way back to the frames that
// come after.
TEST(ControllerFaultsTest, FloodWhileTheWorkerIsBusyDropsWholeChunksAndRecovers) {
  ControllerStandIn controller;
  testing::ArmImpl arm(testing::configFor(controller.devicePath()));
  ASSERT_TRUE(arm.connect());

  testing::HeldWorker held(arm);

  Bytes flood;
  while (flood.size() < 4 * RxRing::kCapacity) {
    const Bytes frame = frameOf(command::ArmStatus, testing::countingPayload(120, 9));
    flood.insert(flood.end(), frame.begin(), frame.end());
    flood.insert(flood.end(), {0xa5, 0x00, 0x13});  // garbage that starts like a frame
  }
  ASSERT_TRUE(controller.pty().write(flood));
  EXPECT_TRUE(testing::eventually([&] { return arm.linkStats().chunks_dropped > 0; }));
  held.release();

  // Streamed on like telemetry: the first copies may still meet a full ring behind the flood.
  const Bytes last = testing::countingPayload(120, 77);
  EXPECT_TRUE(testing::eventually([&] {
    controller.send(command::ArmStatus, last);
    return sameStatus(arm.getArmStatus(), last);
  }));
}

}  // namespace
}  // namespace tavrin::usb
